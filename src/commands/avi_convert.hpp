#pragma once

// The commands convert_avi and convert_mini_avi: a source video to a Motion-JPEG/PCM AVI file
// written by one FFmpeg process. Run on the command thread until FFmpeg has ended.

#include "command_call.hpp"
#include "options.hpp"

CommandReply convert_avi(const Options& options);
CommandReply convert_mini_avi(const Options& options);
