#include "options.hpp"

#include <array>
#include <string>
#include <utility>

#include "argument_failure.hpp"

namespace {

// One field of the record: a text field, an unsigned 64-bit field, or (neither) sampleBitDepth.
struct Field {
  std::string_view key;
  std::string_view Options::*text;
  std::uint64_t Options::*number;
};

constexpr std::array<Field, kOptionsFieldCount> kFields{{
    {"path", &Options::path, nullptr},
    {"savePath", &Options::savePath, nullptr},
    {"outputName", &Options::outputName, nullptr},
    {"scale", &Options::scale, nullptr},
    {"frameRate", &Options::frameRate, nullptr},
    {"videoFrameBytes", nullptr, &Options::videoFrameBytes},
    {"sampleBitDepth", nullptr, nullptr},
    {"sampleRate", &Options::sampleRate, nullptr},
    {"audioFrameBytes", nullptr, &Options::audioFrameBytes},
}};

Failure field_failure(std::string_view problem, std::string_view found, const Field& field) {
  std::string reason(problem);
  reason += ": ";
  reason += found;
  reason += " for field `";
  reason += field.key;
  reason += "`, expected ";
  reason += field.text != nullptr     ? "a string"
            : field.number != nullptr ? "an unsigned 64-bit integer"
                                      : "an unsigned 8-bit integer";
  return Failure{std::move(reason)};
}

// A JSON number written as an integer, from 0 to max. The reader keeps a number with a fraction
// or an exponent, and an integer beyond 64 bits, as a float, so those fail as the wrong kind.
Result<std::uint64_t> decode_unsigned(const nlohmann::json& value, const Field& field,
                                      std::uint64_t max) {
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto signed_number = value.get<std::int64_t>();
    if (signed_number < 0) {
      return field_failure("invalid value", std::to_string(signed_number), field);
    }
    number = static_cast<std::uint64_t>(signed_number);
  } else {
    return field_failure("invalid type", describe_json_value(value), field);
  }
  if (number > max) {
    return field_failure("invalid value", std::to_string(number), field);
  }
  return number;
}

// Checks one value against its field's type rule and stores it; a text field becomes a view of
// the argument object's string.
Result<void> set_field(Options& options, const Field& field, const nlohmann::json& value) {
  if (field.text != nullptr) {
    if (!value.is_string()) {
      return field_failure("invalid type", describe_json_value(value), field);
    }
    options.*field.text = value.get_ref<const std::string&>();
    return {};
  }
  auto number = decode_unsigned(value, field, field.number != nullptr ? UINT64_MAX : UINT8_MAX);
  if (!number) {
    return Failure{number.error()};
  }
  if (field.number != nullptr) {
    options.*field.number = number.value();
  } else {
    options.sampleBitDepth = static_cast<std::uint8_t>(number.value());
  }
  return {};
}

Result<Options> decode_object(const nlohmann::json::object_t& object) {
  Options options;
  std::array<bool, kOptionsFieldCount> set{};
  // The object keeps its keys in ascending byte order, so entry failures come in that order.
  for (const auto& [key, value] : object) {
    std::size_t index = options_field_index(key);
    if (index == kOptionsFieldCount) {
      continue;
    }
    auto stored = set_field(options, kFields[index], value);
    if (!stored) {
      return Failure{stored.error()};
    }
    set[index] = true;
  }
  for (std::size_t index = 0; index < kOptionsFieldCount; ++index) {
    if (!set[index]) {
      return Failure{"missing field `" + std::string(kFields[index].key) + "`"};
    }
  }
  return options;
}

Result<Options> decode_array(const nlohmann::json::array_t& array) {
  Options options;
  for (std::size_t index = 0; index < kOptionsFieldCount; ++index) {
    if (array.size() == index) {
      return Failure{"invalid length " + std::to_string(index) + ", expected nine elements"};
    }
    auto stored = set_field(options, kFields[index], array[index]);
    if (!stored) {
      return Failure{stored.error()};
    }
  }
  if (array.size() > kOptionsFieldCount) {
    return Failure{"invalid length " + std::to_string(array.size()) + ", expected fewer elements"};
  }
  return options;
}

}  // namespace

std::size_t options_field_index(std::string_view key) {
  for (std::size_t index = 0; index < kFields.size(); ++index) {
    if (kFields[index].key == key) {
      return index;
    }
  }
  return kOptionsFieldCount;
}

Result<Options> decode_options(const nlohmann::json& value) {
  if (value.is_object()) {
    return decode_object(value.get_ref<const nlohmann::json::object_t&>());
  }
  if (value.is_array()) {
    return decode_array(value.get_ref<const nlohmann::json::array_t&>());
  }
  return Failure{"invalid type: " + describe_json_value(value) +
                 ", expected an Options record (an object, or an array of nine values)"};
}
