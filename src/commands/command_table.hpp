#pragma once

// The page's commands and the handler that answers them. dispatch_command runs on the command
// thread, one call at a time; it answers every call but "watch" before it returns, and moves a
// "watch" call into a task that answers it later.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "command_call.hpp"
#include "options.hpp"
#include "result.hpp"

enum class CommandMode { kSynchronous, kAsynchronous };
enum class ArgumentType { kPathString, kOptions };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::string_view argument_key;
  ArgumentType argument_type;
};

// The six rows, compiled in.
std::span<const CommandEntry> command_table();

// A decoded argument: a path (a view into the call's arguments) or an Options record.
using DecodedArgument = std::variant<std::string_view, Options>;

// "invalid argument `options` of command convert: " and the reason.
std::string argument_failure(std::string_view key, std::string_view command,
                             std::string_view reason);

// Reads the command's one argument; the failure is the whole argument-failure text, naming the
// key, the command and the reason.
Result<DecodedArgument> decode_argument(const CommandCall& call, std::string_view key,
                                        ArgumentType type);

void dispatch_command(CommandCall call);

// "null", "the boolean true", "the number 5", "the string \"x\"", "an array", "an object": the
// kind found, as argument-failure reasons name it.
std::string describe_json_value(const nlohmann::json& value);
