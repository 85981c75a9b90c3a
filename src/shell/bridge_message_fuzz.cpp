// Feeds any text, read as a message that the page posted, to the bridge's decoder. A decoded
// message is of the type the message names and holds the message's own values; a refused one
// says so in the shell's words.

#include "bridge_message.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

void require(bool condition) {
  // abort rather than assert, so the check still holds in builds with NDEBUG and the fuzzer sees a
  // crash.
  if (!condition) {
    std::abort();
  }
}

// An optional member as the page may write it: absent, null or a value.
const nlohmann::json* member(const nlohmann::json& message, const char* key) {
  // Mirrors the decoder's rule that null counts as absent, so each expectation compares like with
  // like.
  auto found = message.find(key);
  return found == message.end() || found->is_null() ? nullptr : &*found;
}

// Called only for messages that decoded, so the at and get_ref calls on required members cannot
// throw: the decoder has already proved they exist with the right type.
void check_decoded(const nlohmann::json& message, const BridgeMessage& decoded) {
  const auto& type = message.at("type").get_ref<const std::string&>();
  if (const auto* command = std::get_if<CommandRequest>(&decoded)) {
    require(type == "command");
    require(command->name == message.at("name").get_ref<const std::string&>());
    const auto* arguments = member(message, "args");
    // Absent or null args must have become an empty object; present ones must come through
    // unchanged.
    require(command->arguments == (arguments ? *arguments : nlohmann::json::object()));
    require(command->arguments.is_object());
  } else if (const auto* listen = std::get_if<ListenRequest>(&decoded)) {
    require(type == "listen");
    require(is_valid_event_name(listen->event));
    require(listen->event == message.at("event").get_ref<const std::string&>());
    const auto* label = member(message, "windowLabel");
    require(listen->window_label.has_value() == (label != nullptr));
    require(!label || *listen->window_label == label->get_ref<const std::string&>());
    require(listen->id == message.at("id").get<std::uint64_t>());
  } else if (const auto* unlisten = std::get_if<UnlistenRequest>(&decoded)) {
    require(type == "unlisten");
    require(unlisten->id == message.at("id").get<std::uint64_t>());
  } else if (const auto* open = std::get_if<OpenDialogRequest>(&decoded)) {
    require(type == "openFileDialog");
    const auto* filters = member(message, "filters");
    // Only the number of filters is compared here, not their names or extensions.
    require(open->filters.size() == (filters ? filters->size() : 0));
    const auto* multiple = member(message, "multiple");
    // multiple may be true only when the member is present, not null, and true.
    require(open->multiple == (multiple && multiple->get<bool>()));
    const auto* directory = member(message, "directory");
    require(open->directory == (directory && directory->get<bool>()));
  } else if (const auto* save = std::get_if<SaveDialogRequest>(&decoded)) {
    require(type == "saveFileDialog");
    const auto* default_path = member(message, "defaultPath");
    require(save->default_path.has_value() == (default_path != nullptr));
    require(!default_path || *save->default_path == default_path->get_ref<const std::string&>());
    const auto* filters = member(message, "filters");
    require(save->filters.size() == (filters ? filters->size() : 0));
  } else {
    require(std::holds_alternative<ShowWindowRequest>(decoded) && type == "showWindow");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With allow_exceptions false, text that is not JSON yields a discarded value instead of
  // throwing, and such input is skipped.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    return 0;
  }
  auto decoded = decode_bridge_message(message);
  if (decoded) {
    check_decoded(message, decoded.value());
  } else {
    // A refusal must carry the shared prefix, whatever the input.
    require(decoded.error().starts_with("invalid shell request: "));
  }
  return 0;
}
