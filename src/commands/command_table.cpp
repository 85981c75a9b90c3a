#include <array>
#include <string>
#include <utility>

#include "avi_convert.hpp"
#include "command_table.hpp"
#include "file_metadata.hpp"
#include "output_name.hpp"
#include "pxf_convert.hpp"
#include "watch_task.hpp"

namespace {

constexpr std::array<CommandEntry, 6> kCommandTable{{
    {"watch", CommandMode::kAsynchronous, "path", ArgumentType::kPathString},
    {"metadata", CommandMode::kSynchronous, "path", ArgumentType::kPathString},
    {"output_name", CommandMode::kSynchronous, "path", ArgumentType::kPathString},
    {"convert", CommandMode::kSynchronous, "options", ArgumentType::kOptions},
    {"convert_avi", CommandMode::kSynchronous, "options", ArgumentType::kOptions},
    {"convert_mini_avi", CommandMode::kSynchronous, "options", ArgumentType::kOptions},
}};

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommandTable) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

CommandReply run_synchronous(const CommandEntry& entry, const DecodedArgument& argument) {
  if (entry.argument_type == ArgumentType::kPathString) {
    auto path = std::get<std::string_view>(argument);
    return entry.name == "metadata" ? metadata(path) : output_name(path);
  }
  const auto& options = std::get<Options>(argument);
  if (entry.name == "convert") {
    return convert(options);
  }
  return entry.name == "convert_avi" ? convert_avi(options) : convert_mini_avi(options);
}

}  // namespace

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

std::span<const CommandEntry> command_table() {
  return kCommandTable;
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
      return "the string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unknown value";
  }
}

Result<DecodedArgument> decode_argument(const CommandCall& call, std::string_view key,
                                        ArgumentType type) {
  const auto& arguments = call.arguments;
  if (!arguments.is_object()) {
    return Failure{argument_failure(key, call.name, "missing required key")};
  }
  auto found = arguments.find(key);
  if (found == arguments.end()) {
    return Failure{argument_failure(key, call.name, "missing required key")};
  }
  if (type == ArgumentType::kPathString) {
    if (!found->is_string()) {
      return Failure{argument_failure(
          key, call.name,
          "invalid type: " + describe_json_value(*found) + ", expected a path string")};
    }
    return DecodedArgument{std::string_view(found->get_ref<const std::string&>())};
  }
  auto options = decode_options(*found);
  if (!options) {
    return Failure{argument_failure(key, call.name, options.error())};
  }
  return DecodedArgument{std::move(options).value()};
}

void dispatch_command(CommandCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry != nullptr && entry->mode == CommandMode::kAsynchronous) {
    try {
      // The task owns the call from here on and decodes its argument itself.
      spawn_task(watch_task(std::move(call)));
    } catch (...) {
      // The task could not be started. Where the call is still ours, this answers it; where it
      // had already moved into the task, it went with the task and cannot be answered.
      reply_command(call, exception_failure(entry->name));
    }
    return;
  }
  CommandReply reply = run_guarded(call.name, [&]() -> CommandReply {
    if (entry == nullptr) {
      // The name as it was received, and nothing of the arguments.
      return CommandError{"command " + call.name + " not found"};
    }
    auto argument = decode_argument(call, entry->argument_key, entry->argument_type);
    if (!argument) {
      return CommandError{argument.error()};
    }
    return run_synchronous(*entry, argument.value());
  });
  reply_command(call, std::move(reply));
}
