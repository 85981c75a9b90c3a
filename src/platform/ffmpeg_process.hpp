#pragma once

// Running the FFmpeg program as a child process. start_ffmpeg starts one process with the given
// arguments and stream settings; the command that started it owns the FfmpegProcess and waits for
// it with wait_ffmpeg before it replies. No process is ever stopped or killed by the program.
// All three run on the thread of the command that calls them.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "file_descriptor.hpp"
#include "result.hpp"

// Where a child's standard output or error goes: into a pipe that the program reads, or to the
// null device. Standard input is always the null device.
enum class StreamSetting { kNullDevice, kPiped };

struct FfmpegProcess {
  pid_t id = -1;
  // The program's reading ends, open only for the streams that were started piped.
  FileDescriptor output;
  FileDescriptor error;
};

// How a process ended: with an exit status, or by a signal.
struct FfmpegExit {
  bool by_signal = false;
  int value = 0;  // the exit status or the signal number
};

bool ended_well(const FfmpegExit& exit);
// True when the process was ended by writing into a pipe whose reader had closed it, as a process
// still writing when the program stops reading is.
bool ended_by_closed_pipe(const FfmpegExit& exit);
// "exit status 1", "signal 9 (Killed)".
std::string describe_exit(const FfmpegExit& exit);

// The file "ffmpeg" in the folder of the running executable. Not checked for: a missing or
// unusable FFmpeg shows as a failure of start_ffmpeg. Fails when the executable's path was not
// determined at start-up.
Result<std::filesystem::path> ffmpeg_path();

// Starts the program with exactly these arguments after its own name: no shell, no search along
// PATH, nothing expanded. The child inherits the environment and working folder, and of the
// program's descriptors only its three standard streams. A program that cannot be executed, or an
// argument that holds a NUL character, is a failure, and then nothing has started.
Result<FfmpegProcess> start_ffmpeg(const std::filesystem::path& program,
                                   std::span<const std::string_view> arguments,
                                   StreamSetting output, StreamSetting error);

// Closes the reading ends still open, so that a child still writing meets a closed pipe and ends,
// then waits for the process without a time limit. The process is waited for only once.
Result<FfmpegExit> wait_ffmpeg(FfmpegProcess& process);
