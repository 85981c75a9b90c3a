#pragma once

// The argument record of the three conversion commands, under the key "options". The text fields
// are views into the call's argument object, so a record lives no longer than its call.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

struct Options {
  std::string_view path;
  std::string_view savePath;
  std::string_view outputName;
  std::string_view scale;
  std::string_view frameRate;
  std::uint64_t videoFrameBytes = 0;
  std::uint8_t sampleBitDepth = 0;
  std::string_view sampleRate;
  std::uint64_t audioFrameBytes = 0;
};

inline constexpr std::size_t kOptionsFieldCount = 9;

// The field's position for exactly this key, or kOptionsFieldCount for any other key.
std::size_t options_field_index(std::string_view key);

// Decodes the value of "options" in its object or array form; the failure is the reason text.
Result<Options> decode_options(const nlohmann::json& value);
