// Feeds any text, read as the page's JSON, to the decoding of a conversion's arguments: as the
// value of "options" and as a whole argument object. A decoded record must hold exactly the
// parsed values.

#include "options.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_table.hpp"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_record(const nlohmann::json& value, const Options& options) {
  auto field = [&](std::string_view key, std::size_t index) -> const nlohmann::json& {
    require(options_field_index(key) == index);
    return value.is_object() ? value.at(key) : value.at(index);
  };
  auto same_text = [](const nlohmann::json& json, std::string_view text) {
    const auto& held = json.get_ref<const std::string&>();
    // A view of the held string itself, not of a copy.
    return held.data() == text.data() && held.size() == text.size();
  };
  require(same_text(field("path", 0), options.path));
  require(same_text(field("savePath", 1), options.savePath));
  require(same_text(field("outputName", 2), options.outputName));
  require(same_text(field("scale", 3), options.scale));
  require(same_text(field("frameRate", 4), options.frameRate));
  require(field("videoFrameBytes", 5).get<std::uint64_t>() == options.videoFrameBytes);
  require(field("sampleBitDepth", 6).get<std::uint64_t>() == options.sampleBitDepth);
  require(same_text(field("sampleRate", 7), options.sampleRate));
  require(field("audioFrameBytes", 8).get<std::uint64_t>() == options.audioFrameBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return 0;
  }
  auto decoded = decode_options(value);
  if (decoded) {
    require(value.is_object() || value.size() == kOptionsFieldCount);
    check_record(value, decoded.value());
  } else {
    require(!decoded.error().empty());
  }

  const CommandCall call{"convert", std::move(value), nullptr, {}};
  auto argument = decode_argument(call, "options", ArgumentType::kOptions);
  if (argument) {
    check_record(call.arguments.at("options"), std::get<Options>(argument.value()));
  } else {
    require(argument.error().starts_with("invalid argument `options` of command convert: "));
  }
  return 0;
}
