/*
 * Builds the error texts for argument failures and names the kind of a JSON value for use inside
 * them. Both are pure string assembly.
 */
#include "argument_failure.hpp"

// The parts are joined in order with no escaping: key "path", command "watch" and reason "missing
// required key" give "invalid argument `path` of command watch: missing required key".
std::string argument_failure(std::string_view key, std::string_view command,
                             std::string_view reason) {
  std::string text = "invalid argument `";
  text += key;
  text += "` of command ";
  text += command;
  text += ": ";
  text += reason;
  return text;
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "the boolean " + value.dump();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "the number " + value.dump();
    case nlohmann::json::value_t::string:
      // No indentation, non-ASCII kept as is, and invalid UTF-8 replaced instead of throwing while
      // the string is printed.
      return "the string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}
