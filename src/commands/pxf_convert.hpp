#pragma once

// The command convert: a source video to a PXF file through two FFmpeg processes, one for the
// raw video frames and one for the raw audio, read in lock-step. Runs on the command thread and
// holds it until both processes have ended.

#include <filesystem>

#include "command_call.hpp"
#include "options.hpp"
#include "result.hpp"

CommandReply convert(const Options& options);

// convert with FFmpeg taken from the place given: the command passes ffmpeg_path(), tests a
// stand-in program.
CommandReply convert_using(const Options& options, const Result<std::filesystem::path>& ffmpeg);
