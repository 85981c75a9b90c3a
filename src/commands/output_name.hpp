#pragma once

// The command output_name: the default output file name for a source path, from the path's text
// alone: the file name's stem reduced to ASCII letters, digits, space, "-", "." and "_", cut to
// 46 characters, or "out" when nothing of it is left. Runs on the command thread; keeps no state.

#include <cstddef>
#include <string_view>

#include "command_call.hpp"

// The most characters the name may have; the page's name field takes no more.
inline constexpr std::size_t kOutputNameLimit = 46;

CommandReply output_name(std::string_view path);
