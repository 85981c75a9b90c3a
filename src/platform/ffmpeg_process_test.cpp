/*
 * Tests start_ffmpeg, wait_ffmpeg and the exit helpers by starting small /bin/sh scripts written
 * into a temporary folder. Most tests have the script print what it received, such as its
 * arguments, its descriptors or its input, and then compare that text. Each test reads the piped
 * streams to their end before it calls wait_ffmpeg, so the end of a stream shows that the child
 * has closed its copy. A case that changes state of the whole test process, such as closing its
 * standard streams, restores that state before it asserts anything.
 */
#include "ffmpeg_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "executable_path.hpp"
#include "temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary folder holding stand-in programs, removed with the fixture.
class FfmpegProcessTest : public ::testing::Test {
 protected:
  // Writes a shell script whose body follows the #! line and then sets its permission bits. The
  // stream is a temporary, so the file is flushed and closed before chmod runs. A mode of 0644
  // leaves the script without the right to execute.
  fs::path script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    fs::path path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Declared before folder_: members are initialised in the order they are declared, so
  // temporary_.path is already set when folder_ copies it.
  TemporaryFolder temporary_{"process"};
  fs::path folder_ = temporary_.path;
};

// Reads until read_some reports zero bytes. For a pipe, that happens only once every copy of its
// writing end is closed. A failed read also ends the loop and returns what was read so far. A
// closed FileDescriptor therefore gives empty text.
std::string read_to_end(const FileDescriptor& pipe) {
  std::string text;
  std::uint8_t buffer[4096];
  while (true) {
    auto count = read_some(pipe, buffer, "test pipe");
    if (!count || count.value() == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(buffer), count.value());
  }
}

// Keeps only the parts that a NUL ends, and drops any text after the last NUL. For example,
// "a\0\0b\0" gives "a", "" and "b". Because each argument is printed with a NUL after it, an empty
// argument still yields an empty part.
std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // start moves one past each NUL found; the loop stops when find returns npos.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// The argument list holds spaces, quotes, backslashes, an empty string, shell characters and text
// that is only whitespace. The received parts equal it only if no argument was split, joined,
// expanded or dropped on the way.
TEST_F(FfmpegProcessTest, ArgumentsArriveUnchangedAndInOrder) {
  auto program = script("echo-arguments", R"(for a in "$@"; do printf '%s\0' "$a"; done)");
  std::vector<std::string_view> arguments = {
      "-i",       "/my videos/a \"b\" c\\d.mp4", "",     "scale=96:64,pad='a b'",
      "$HOME *?", " leading and trailing ",      "\t\n", "-"};
  auto process =
      start_ffmpeg(program, arguments, StreamSetting::kPiped, StreamSetting::kNullDevice);
  ASSERT_TRUE(process) << process.error();
  auto received = split_at_nul(read_to_end(process.value().output));
  ASSERT_TRUE(wait_ffmpeg(process.value()));
  EXPECT_EQ(received, std::vector<std::string>(arguments.begin(), arguments.end()));
}

TEST_F(FfmpegProcessTest, ChildGetsNullInputAndOnlyItsThreeStreams) {
  // A second process whose pipe is open in the program while the first starts: its ends must not
  // reach the first child.
  auto other =
      start_ffmpeg(script("quiet", "exit 0"), {}, StreamSetting::kPiped, StreamSetting::kPiped);
  ASSERT_TRUE(other) << other.error();
  // ls opens the folder it lists as its lowest free descriptor, so 3 is its own.
  auto program = script("list-descriptors", "wc -c\nexec ls /proc/self/fd\n");
  auto process = start_ffmpeg(program, {}, StreamSetting::kPiped, StreamSetting::kNullDevice);
  ASSERT_TRUE(process) << process.error();
  // wc -c counts the bytes of its empty null-device input and prints 0. The lines after it are the
  // descriptor numbers that ls printed, so 0, 1, 2 and ls's own 3 are the child's only
  // descriptors.
  EXPECT_EQ(read_to_end(process.value().output), "0\n0\n1\n2\n3\n");
  ASSERT_TRUE(wait_ffmpeg(process.value()));
  // other is waited for last, so its pipe ends stay open in the test for the whole time the second
  // process starts.
  ASSERT_TRUE(wait_ffmpeg(other.value()));
}

// The program may be started with some of its standard streams closed; the null device and the
// pipe ends it opens then take those numbers, and must still reach the child as the right streams.
TEST_F(FfmpegProcessTest, StreamsStayApartWhenTheProgramStartedWithClosedStandardStreams) {
  struct Case {
    std::vector<int> closed;
    StreamSetting output;
    StreamSetting error;
  };
  const Case cases[] = {
      {{STDOUT_FILENO}, StreamSetting::kPiped, StreamSetting::kNullDevice},
      {{STDOUT_FILENO, STDERR_FILENO}, StreamSetting::kPiped, StreamSetting::kNullDevice},
      {{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
       StreamSetting::kPiped,
       StreamSetting::kNullDevice},
      {{STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO},
       StreamSetting::kNullDevice,
       StreamSetting::kPiped},
  };
  auto program = script("both-streams", "wc -c\necho to-error >&2\n");
  for (const auto& c : cases) {
    std::vector<int> saved;
    for (int stream : c.closed) {
      // Each stream to be closed is first kept as a copy numbered 10 or above, close-on-exec, so
      // that dup2 can restore it later and no child receives it.
      saved.push_back(::fcntl(stream, F_DUPFD_CLOEXEC, 10));
      ::close(stream);
    }
    // With stream 1 closed, for example, the null device or a pipe end that start_ffmpeg opens can
    // take the number 1, and the expected text below shows whether it still reached the child as
    // the right stream.
    auto process = start_ffmpeg(program, {}, c.output, c.error);
    std::string output;
    std::string error;
    if (process) {
      output = read_to_end(process.value().output);
      error = read_to_end(process.value().error);
    }
    auto exit = process ? wait_ffmpeg(process.value()) : Result<FfmpegExit>(Failure{"not started"});
    // The streams come back before anything is asserted, so that a failure can be reported.
    for (std::size_t i = 0; i < saved.size(); ++i) {
      ::dup2(saved[i], c.closed[i]);
      ::close(saved[i]);
    }
    // Names the case in any failure reported below.
    SCOPED_TRACE(testing::Message() << c.closed.size() << " closed, output "
                                    << (c.output == StreamSetting::kPiped ? "piped" : "null"));
    ASSERT_TRUE(exit) << exit.error();
    // A piped output carries wc's "0" from the null-device input. A stream set to the null device
    // reads as empty through the closed descriptor in read_to_end.
    EXPECT_EQ(output, c.output == StreamSetting::kPiped ? "0\n" : "");
    EXPECT_EQ(error, c.error == StreamSetting::kPiped ? "to-error\n" : "");
  }
}

TEST_F(FfmpegProcessTest, PipeEndsWhenItsOwnProcessEndsThoughAnotherStillRuns) {
  // The first process lives on; if the second inherited its pipe, or the first the second's, the
  // read below would wait for the first to end.
  auto long_running = start_ffmpeg(script("long", "exec sleep 60"), {}, StreamSetting::kPiped,
                                   StreamSetting::kNullDevice);
  ASSERT_TRUE(long_running) << long_running.error();
  auto short_running = start_ffmpeg(script("short", "echo done"), {}, StreamSetting::kPiped,
                                    StreamSetting::kNullDevice);
  ASSERT_TRUE(short_running) << short_running.error();
  EXPECT_EQ(read_to_end(short_running.value().output), "done\n");
  ASSERT_TRUE(wait_ffmpeg(short_running.value()));
  int status = 0;
  // WNOHANG returns 0 while the child still runs, so the short process's end of stream came
  // without waiting for the long one.
  EXPECT_EQ(::waitpid(long_running.value().id, &status, WNOHANG), 0) << "ended too early";
  ::kill(long_running.value().id, SIGKILL);
  auto exit = wait_ffmpeg(long_running.value());
  ASSERT_TRUE(exit);
  EXPECT_EQ(describe_exit(exit.value()), "signal 9 (Killed)");
}

// gtest captures the test's own standard output and error while the child runs, so any echo that
// escaped the null device would show up in the captured text.
TEST_F(FfmpegProcessTest, NullDeviceStreamsReachNobody) {
  auto program = script("chatty", "echo to-output\necho to-error >&2\n");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto process = start_ffmpeg(program, {}, StreamSetting::kNullDevice, StreamSetting::kNullDevice);
  // The wait comes before the captured text is collected, so the child has finished writing by
  // then.
  auto exit = process ? wait_ffmpeg(process.value()) : Result<FfmpegExit>(Failure{"not started"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(exit) << exit.error();
  EXPECT_TRUE(ended_well(exit.value()));
}

TEST_F(FfmpegProcessTest, ProgramThatCannotBeExecutedIsAStartFailure) {
  struct Case {
    fs::path program;
    std::string message;
  };
  fs::create_directory(folder_ / "a folder");
  // Executable, but it has no #! line and is not a binary format the kernel loads, so the exec
  // fails.
  std::ofstream(folder_ / "no-interpreter") << "echo no shebang\n";
  ::chmod((folder_ / "no-interpreter").c_str(), 0755);
  // Each failure text is "posix_spawn", the path, and the system's message for the error number
  // that posix_spawn returned.
  const Case cases[] = {
      {folder_ / "missing", "No such file or directory"},
      {script("not-executable", "exit 0\n", 0644), "Permission denied"},
      {folder_ / "a folder", "Permission denied"},
      {folder_ / "no-interpreter", "Exec format error"},
  };
  for (const auto& c : cases) {
    auto process = start_ffmpeg(c.program, {}, StreamSetting::kPiped, StreamSetting::kNullDevice);
    ASSERT_FALSE(process) << c.program;
    EXPECT_EQ(process.error(), "posix_spawn " + c.program.string() + ": " + c.message);
  }
}

TEST_F(FfmpegProcessTest, NulInAnArgumentStartsNothing) {
  fs::path marker = folder_ / "started";
  // The script would create the marker file if it ran. Its absence shows that the argument was
  // refused before anything was spawned.
  auto program = script("mark", "touch '" + marker.string() + "'\n");
  // The length 3 keeps the NUL; a constructor given only the literal would stop at it.
  std::string with_nul("a\0b", 3);
  std::vector<std::string_view> arguments = {"-i", with_nul};
  auto process = start_ffmpeg(program, arguments, StreamSetting::kPiped, StreamSetting::kPiped);
  ASSERT_FALSE(process);
  // Arguments are counted from 1 after the program's name, so the second element is argument 2.
  EXPECT_EQ(process.error(), "start ffmpeg: argument 2 holds a NUL character");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FfmpegProcessTest, WaitGivesHowTheProcessEnded) {
  struct Case {
    std::string body;
    std::string ended;
  };
  // kill -TERM $$ makes the shell send itself SIGTERM, signal 15. Only "exit status 0" counts as
  // ended well, and none of the three cases ended by a closed pipe.
  const Case cases[] = {
      {"exit 0\n", "exit status 0"},
      {"exit 3\n", "exit status 3"},
      {"kill -TERM $$\n", "signal 15 (Terminated)"},
  };
  for (const auto& c : cases) {
    auto process = start_ffmpeg(script("ends", c.body), {}, StreamSetting::kNullDevice,
                                StreamSetting::kNullDevice);
    ASSERT_TRUE(process) << process.error();
    auto exit = wait_ffmpeg(process.value());
    ASSERT_TRUE(exit) << exit.error();
    EXPECT_EQ(describe_exit(exit.value()), c.ended) << c.body;
    EXPECT_EQ(ended_well(exit.value()), c.ended == "exit status 0") << c.body;
    EXPECT_FALSE(ended_by_closed_pipe(exit.value())) << c.body;
  }
}

TEST_F(FfmpegProcessTest, WaitClosesPipesSoAnEndlessWriterEnds) {
  // Both streams piped and never read: closing them first lets the writer end instead of
  // blocking on a full pipe for ever.
  auto program = script("endless", "exec yes\n");
  auto process = start_ffmpeg(program, {}, StreamSetting::kPiped, StreamSetting::kPiped);
  ASSERT_TRUE(process) << process.error();
  auto exit = wait_ffmpeg(process.value());
  ASSERT_TRUE(exit) << exit.error();
  // yes writes without end. wait_ffmpeg closes both reading ends first, so the next write raises
  // SIGPIPE, signal 13, which the spawn set back to its default action.
  EXPECT_EQ(describe_exit(exit.value()), "signal 13 (Broken pipe)");
  EXPECT_TRUE(ended_by_closed_pipe(exit.value()));
  EXPECT_FALSE(process.value().output.is_open());
  // After reaping, wait_ffmpeg set id to -1, so this call fails without calling waitpid.
  EXPECT_FALSE(wait_ffmpeg(process.value())) << "a second wait must not reap another child";
}

TEST(FfmpegPath, IsTheFileFfmpegBesideTheRealExecutable) {
  // ffmpeg_path fails unless the executable's path was determined first. /proc/self/exe names the
  // running executable with its links resolved, and ffmpeg is expected in the same folder.
  determine_executable_path();
  auto path = ffmpeg_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path.value(), fs::read_symlink("/proc/self/exe").parent_path() / "ffmpeg");
}

}  // namespace
