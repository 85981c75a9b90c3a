#pragma once

// The command convert: a source video to a PXF file through two FFmpeg processes. Runs on the
// command thread and holds it until both processes have ended.

#include "command_call.hpp"
#include "options.hpp"

CommandReply convert(const Options& options);
