#include "ffmpeg_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "executable_path.hpp"

extern char** environ;

namespace {

struct Pipe {
  FileDescriptor read_end;
  FileDescriptor write_end;
};

// A program started with a standard stream closed would get that number for a descriptor of its
// own, and the child's redirections could then overwrite a source that a later one still needs
// (with standard output closed, FFmpeg's messages would land in its video pipe). Every descriptor
// handed to the child is therefore moved above the standard streams.
Result<FileDescriptor> above_standard_streams(FileDescriptor descriptor, std::string_view what) {
  if (descriptor.get() > STDERR_FILENO) {
    return descriptor;
  }
  FileDescriptor moved(::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.is_open()) {
    return system_failure("fcntl F_DUPFD_CLOEXEC " + std::string(what), errno);
  }
  return moved;
}

Result<Pipe> open_pipe() {
  int ends[2];
  // Close-on-exec from the start: a child gets a pipe end only as one of its standard streams,
  // so no FFmpeg holds another's pipe open and each stream's end comes with its own process.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return system_failure("pipe2", errno);
  }
  FileDescriptor read_end(ends[0]);
  auto write_end = above_standard_streams(FileDescriptor(ends[1]), "pipe");
  if (!write_end) {
    return Failure{write_end.error()};
  }
  return Pipe{std::move(read_end), std::move(write_end).value()};
}

// The spawn's file actions and attributes, destroyed with the record.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

std::string nul_failure(std::string_view what) {
  std::string text = "start ffmpeg: ";
  text += what;
  text += " holds a NUL character";
  return text;
}

}  // namespace

bool ended_well(const FfmpegExit& exit) {
  return !exit.by_signal && exit.value == 0;
}

bool ended_by_closed_pipe(const FfmpegExit& exit) {
  return exit.by_signal && exit.value == SIGPIPE;
}

std::string describe_exit(const FfmpegExit& exit) {
  if (!exit.by_signal) {
    return "exit status " + std::to_string(exit.value);
  }
  std::string text = "signal " + std::to_string(exit.value);
  if (const char* name = ::strsignal(exit.value)) {
    text += " (";
    text += name;
    text += ')';
  }
  return text;
}

Result<std::filesystem::path> ffmpeg_path() {
  const auto& executable = executable_path();
  if (!executable) {
    return Failure{executable.error()};
  }
  return std::filesystem::path(executable.value()).replace_filename("ffmpeg");
}

Result<FfmpegProcess> start_ffmpeg(const std::filesystem::path& program,
                                   std::span<const std::string_view> arguments,
                                   StreamSetting output, StreamSetting error) {
  // A C string ends at its first NUL, so such a text would reach the child cut short.
  const std::string& program_text = program.native();
  if (program_text.find('\0') != std::string::npos) {
    return Failure{nul_failure("the program path")};
  }
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program_text);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i].find('\0') != std::string_view::npos) {
      return Failure{nul_failure("argument " + std::to_string(i + 1))};
    }
    texts.emplace_back(arguments[i]);
  }
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (auto& text : texts) {
    argv.push_back(text.data());
  }
  argv.push_back(nullptr);

  FileDescriptor opened_null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!opened_null_device.is_open()) {
    return system_failure("open /dev/null", errno);
  }
  auto null_device = above_standard_streams(std::move(opened_null_device), "/dev/null");
  if (!null_device) {
    return Failure{null_device.error()};
  }
  Pipe output_pipe;
  Pipe error_pipe;
  if (output == StreamSetting::kPiped) {
    auto made = open_pipe();
    if (!made) {
      return Failure{made.error()};
    }
    output_pipe = std::move(made).value();
  }
  if (error == StreamSetting::kPiped) {
    auto made = open_pipe();
    if (!made) {
      return Failure{made.error()};
    }
    error_pipe = std::move(made).value();
  }

  SpawnSetup setup;
  // dup2 in the child clears close-on-exec on the three targets only, and every descriptor of
  // ours closes at exec. Descriptors that the program inherited, or that a library opened without
  // close-on-exec, are closed in the child as well.
  int child_output =
      output_pipe.write_end.is_open() ? output_pipe.write_end.get() : null_device.value().get();
  int child_error =
      error_pipe.write_end.is_open() ? error_pipe.write_end.get() : null_device.value().get();
  posix_spawn_file_actions_adddup2(&setup.actions, null_device.value().get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, child_output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, child_error, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // A child should start as from a shell: threads of ours may block signals or the program may
  // ignore SIGPIPE, and both would be inherited; FFmpeg must end on a pipe that nobody reads.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t id = -1;
  // glibc reports a failed exec (missing file, no execute right, not an executable) here, from
  // the child, before posix_spawn returns.
  int status = ::posix_spawn(&id, program_text.c_str(), &setup.actions, &setup.attributes,
                             argv.data(), environ);
  if (status != 0) {
    return system_failure("posix_spawn " + program_text, status);
  }
  // The child has its copies; the program keeps only its reading ends.
  return FfmpegProcess{id, std::move(output_pipe.read_end), std::move(error_pipe.read_end)};
}

Result<FfmpegExit> wait_ffmpeg(FfmpegProcess& process) {
  process.output.reset();
  process.error.reset();
  if (process.id < 0) {
    return Failure{"wait ffmpeg: the process was already waited for"};
  }
  int status = 0;
  while (::waitpid(process.id, &status, 0) < 0) {
    if (errno != EINTR) {
      int error_number = errno;
      process.id = -1;
      return system_failure("waitpid ffmpeg", error_number);
    }
  }
  process.id = -1;
  if (WIFSIGNALED(status)) {
    return FfmpegExit{true, WTERMSIG(status)};
  }
  return FfmpegExit{false, WEXITSTATUS(status)};
}
