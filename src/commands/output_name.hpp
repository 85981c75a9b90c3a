#pragma once

// The command output_name: the default output file name for a source path, from the path's text
// alone. Runs on the command thread; keeps no state.

#include <string_view>

#include "command_call.hpp"

CommandReply output_name(std::string_view path);
