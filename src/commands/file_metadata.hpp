#pragma once

// The command metadata: name, MIME types, size and times of one file. Runs on the command thread.

#include <string_view>

#include "command_call.hpp"

CommandReply metadata(std::string_view path);
