#pragma once

// The page's commands and the handler that answers them. dispatch_command runs on the command
// thread, one call at a time; it answers every call but "watch" before it returns, and moves a
// "watch" call into a task that answers it later.

#include <string_view>
#include <variant>

#include "command_call.hpp"
#include "options.hpp"
#include "result.hpp"

enum class ArgumentType { kPathString, kOptions };

// A decoded argument: a path (a view into the call's arguments) or an Options record.
using DecodedArgument = std::variant<std::string_view, Options>;

// Reads the command's one argument; the failure is the whole argument-failure text, naming the
// key, the command and the reason.
Result<DecodedArgument> decode_argument(const CommandCall& call, std::string_view key,
                                        ArgumentType type);

void dispatch_command(CommandCall call);
