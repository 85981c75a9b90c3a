/*
 * Turns a JSON value that the page posted into one of the bridge's request structs, or into a
 * Failure whose text starts with "invalid shell request: ". decode_bridge_message checks that the
 * message is an object with a string "type", then hands it to a small reader for each member that
 * type needs. Each reader's Failure is passed up unchanged, so the first bad member read decides
 * the error. Optional members treat absent and null alike, and keys that no reader asks for are
 * ignored. is_valid_event_name is used by decode_listen, and dialog_reply shapes the answer to an
 * open dialog.
 */
#include "bridge_message.hpp"

#include <string_view>
#include <utility>

using nlohmann::json;

namespace {

// Every refusal goes through here, so all decode errors share one prefix; the fuzz target checks
// for it.
Failure message_failure(std::string_view what) {
  return Failure{"invalid shell request: " + std::string(what)};
}

// An optional text member: absent and null both mean none.
Result<std::optional<std::string>> optional_text(const json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || found->is_null()) {
    return std::optional<std::string>();
  }
  if (!found->is_string()) {
    return message_failure(std::string("`") + key + "` is not a string or null");
  }
  return std::optional<std::string>(found->get<std::string>());
}

// Absent or null reads as false, so {"multiple":null} is the same as leaving it out; a string such
// as "yes" is refused, not coerced.
Result<bool> optional_flag(const json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || found->is_null()) {
    return false;
  }
  if (!found->is_boolean()) {
    return message_failure(std::string("`") + key + "` is not a boolean");
  }
  return found->get<bool>();
}

// An absent or null "filters" gives an empty list. Every item must be an object with a string
// "name" and an array "extensions" of strings. One bad item or extension refuses the whole
// message, so a partial filter list is never returned.
Result<std::vector<FileFilter>> decode_filters(const json& message) {
  std::vector<FileFilter> filters;
  auto found = message.find("filters");
  if (found == message.end() || found->is_null()) {
    return filters;
  }
  if (!found->is_array()) {
    return message_failure("`filters` is not an array");
  }
  for (const auto& item : *found) {
    // operator[] runs only after is_object and contains have confirmed the key, since const
    // operator[] on a missing key is undefined in nlohmann::json.
    const json* name = item.is_object() && item.contains("name") ? &item["name"] : nullptr;
    const json* extensions =
        item.is_object() && item.contains("extensions") ? &item["extensions"] : nullptr;
    if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) {
      return message_failure("a filter is not {name, extensions}");
    }
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) {
        return message_failure("a filter extension is not a string");
      }
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

Result<std::uint64_t> decode_listener_id(const json& message) {
  auto found = message.find("id");
  // is_number_unsigned accepts only integers parsed as non-negative, so -1, 3.5 and "3" all fail;
  // unlike the optional members, the id is required.
  if (found == message.end() || !found->is_number_unsigned()) {
    return message_failure("`id` is not a listener number");
  }
  return found->get<std::uint64_t>();
}

// The name must be a string; absent or null args become an empty object, so a handler always
// receives an object.
Result<BridgeMessage> decode_command(const json& message) {
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) {
    return message_failure("the command has no name");
  }
  auto arguments = message.find("args");
  if (arguments == message.end() || arguments->is_null()) {
    return BridgeMessage(CommandRequest{name->get<std::string>(), json::object()});
  }
  // The commands read their arguments as the members of one object.
  if (!arguments->is_object()) {
    return message_failure("the arguments of command " + name->get<std::string>() +
                           " are not an object");
  }
  return BridgeMessage(CommandRequest{name->get<std::string>(), *arguments});
}

Result<BridgeMessage> decode_listen(const json& message) {
  auto event = message.find("event");
  // get_ref is called only after is_string has passed, because get_ref on another JSON type
  // throws.
  if (event == message.end() || !event->is_string() ||
      !is_valid_event_name(event->get_ref<const std::string&>())) {
    return message_failure("`event` is not a valid event name");
  }
  // The label is read before the id, so a message with both wrong reports the label.
  auto label = optional_text(message, "windowLabel");
  if (!label) {
    return Failure{label.error()};
  }
  auto id = decode_listener_id(message);
  if (!id) {
    return Failure{id.error()};
  }
  return BridgeMessage(
      ListenRequest{event->get<std::string>(), std::move(label).value(), id.value()});
}

}  // namespace

Result<BridgeMessage> decode_bridge_message(const json& message) {
  if (!message.is_object()) {
    return message_failure("the message is not an object");
  }
  auto type_member = message.find("type");
  if (type_member == message.end() || !type_member->is_string()) {
    return message_failure("the message has no type");
  }
  // Unknown types fall through to the last line, which quotes the type: {"type":"reload"} gives
  // unknown type "reload".
  const auto& type = type_member->get_ref<const std::string&>();
  if (type == "command") {
    return decode_command(message);
  }
  if (type == "openFileDialog") {
    // Filters are read before the flags, so when both are bad the filter error is the one
    // reported.
    auto filters = decode_filters(message);
    if (!filters) {
      return Failure{filters.error()};
    }
    auto multiple = optional_flag(message, "multiple");
    if (!multiple) {
      return Failure{multiple.error()};
    }
    auto directory = optional_flag(message, "directory");
    if (!directory) {
      return Failure{directory.error()};
    }
    return BridgeMessage(
        OpenDialogRequest{std::move(filters).value(), multiple.value(), directory.value()});
  }
  if (type == "saveFileDialog") {
    auto default_path = optional_text(message, "defaultPath");
    if (!default_path) {
      return Failure{default_path.error()};
    }
    auto filters = decode_filters(message);
    if (!filters) {
      return Failure{filters.error()};
    }
    return BridgeMessage(
        SaveDialogRequest{std::move(default_path).value(), std::move(filters).value()});
  }
  if (type == "showWindow") {
    // showWindow reads no members, so any members sent with it are ignored.
    return BridgeMessage(ShowWindowRequest{});
  }
  if (type == "listen") {
    return decode_listen(message);
  }
  if (type == "unlisten") {
    auto id = decode_listener_id(message);
    if (!id) {
      return Failure{id.error()};
    }
    return BridgeMessage(UnlistenRequest{id.value()});
  }
  return message_failure("unknown type \"" + type + "\"");
}

// Checks each byte against ASCII ranges, so a space or any byte of a non-ASCII letter such as "é"
// fails. For "a/b:c_d" every character is in the set.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '-' && c != '/' && c != ':' && c != '_') {
      return false;
    }
  }
  return true;
}

// {} gives null whatever multiple is; {"/a"} gives "/a" when multiple is false and ["/a"] when
// true; two or more paths always give an array, even when multiple is false.
nlohmann::json dialog_reply(const std::vector<std::string>& paths, bool multiple) {
  if (paths.empty()) {
    return nullptr;
  }
  if (!multiple && paths.size() == 1) {
    return paths.front();
  }
  return paths;
}
