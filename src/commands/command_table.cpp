#include "command_table.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "argument_failure.hpp"
#include "avi_convert.hpp"
#include "file_metadata.hpp"
#include "output_name.hpp"
#include "pxf_convert.hpp"
#include "task_runtime.hpp"
#include "watch_task.hpp"

namespace {

enum class CommandMode { kSynchronous, kAsynchronous };

// A command's body in the form its row calls for: a synchronous body gets the decoded argument
// and gives the reply; the asynchronous one takes the whole call into a task that decodes and
// answers it.
using PathCommand = CommandReply (*)(std::string_view path);
using OptionsCommand = CommandReply (*)(const Options& options);
using TaskCommand = Task (*)(CommandCall call);

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::string_view argument_key;
  ArgumentType argument_type;
  std::variant<PathCommand, OptionsCommand, TaskCommand> body;
};

constexpr std::array<CommandEntry, 6> kCommandTable{{
    {"watch", CommandMode::kAsynchronous, "path", ArgumentType::kPathString,
     TaskCommand{watch_task}},
    {"metadata", CommandMode::kSynchronous, "path", ArgumentType::kPathString,
     PathCommand{metadata}},
    {"output_name", CommandMode::kSynchronous, "path", ArgumentType::kPathString,
     PathCommand{output_name}},
    {"convert", CommandMode::kSynchronous, "options", ArgumentType::kOptions,
     OptionsCommand{convert}},
    {"convert_avi", CommandMode::kSynchronous, "options", ArgumentType::kOptions,
     OptionsCommand{convert_avi}},
    {"convert_mini_avi", CommandMode::kSynchronous, "options", ArgumentType::kOptions,
     OptionsCommand{convert_mini_avi}},
}};

constexpr bool body_fits_row(const CommandEntry& entry) {
  if (entry.mode == CommandMode::kAsynchronous) {
    return std::holds_alternative<TaskCommand>(entry.body);
  }
  return entry.argument_type == ArgumentType::kPathString
             ? std::holds_alternative<PathCommand>(entry.body)
             : std::holds_alternative<OptionsCommand>(entry.body);
}
static_assert(std::ranges::all_of(kCommandTable, body_fits_row),
              "a row's body must take what its mode and argument type hand it");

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
    return std::get<PathCommand>(entry.body)(std::get<std::string_view>(argument));
  }
  return std::get<OptionsCommand>(entry.body)(std::get<Options>(argument));
}

}  // namespace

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
      spawn_task(std::get<TaskCommand>(entry->body)(std::move(call)));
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
