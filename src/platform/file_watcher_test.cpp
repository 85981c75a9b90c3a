#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_watcher.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;

// What a watcher delivered, one line per report: `{"modify":{"kind":"any"}} /tmp/x/a`.
std::string describe(const WatchReport& report) {
  if (const auto* failure = std::get_if<WatchFailure>(&report)) {
    return "failure: " + failure->description;
  }
  const auto& change = std::get<WatchChange>(report);
  std::string text = change_kind_json(change.kind).dump();
  for (const auto& path : change.paths) {
    text += " " + path;
  }
  return text;
}

// Records every report, and when the watcher released its callback.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> reports;
  bool released = false;
  // Called on the watcher's thread before a report is recorded; may hold the thread.
  std::function<void()> before_report;

  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kBound, done);
  }
  bool wait_for_report(const std::string& line) {
    return wait_for(
        [&] { return std::find(reports.begin(), reports.end(), line) != reports.end(); });
  }
  bool wait_released() {
    return wait_for([&] { return released; });
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

WatchCallback recording_callback(const std::shared_ptr<Recorder>& recorder) {
  struct ReleaseSignal {
    explicit ReleaseSignal(std::shared_ptr<Recorder> r) : recorder(std::move(r)) {}
    ReleaseSignal(const ReleaseSignal&) = delete;
    std::shared_ptr<Recorder> recorder;
    ~ReleaseSignal() {
      std::lock_guard lock(recorder->mutex);
      recorder->released = true;
      recorder->changed.notify_all();
    }
  };
  auto signal = std::make_shared<ReleaseSignal>(recorder);
  return [recorder, signal](WatchReport report) {
    if (recorder->before_report) {
      recorder->before_report();
    }
    std::lock_guard lock(recorder->mutex);
    recorder->reports.push_back(describe(report));
    recorder->changed.notify_all();
  };
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app) << text;
}

class FileWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file-watcher-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    watched_ = folder_ / "clip.mp4";
    marker_ = folder_ / "marker";
    append(watched_, "video");
    append(marker_, "");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A watcher of the file and of a marker beside it. Changes are reported in the order they were
  // made, so once the marker's change is seen, everything before it has been reported.
  FileWatcher start_watching(const std::shared_ptr<Recorder>& recorder) {
    auto watcher = start_watcher(recording_callback(recorder));
    EXPECT_TRUE(watcher) << watcher.error();
    auto watched = watch_path(watcher.value(), watched_.string());
    EXPECT_TRUE(watched) << watched.error();
    auto marked = watch_path(watcher.value(), marker_.string());
    EXPECT_TRUE(marked) << marked.error();
    return std::move(watcher).value();
  }

  // The reports of the watched file up to the marker's change.
  std::vector<std::string> reports_until_marker(Recorder& recorder) {
    append(marker_, "x");
    const std::string marker_line = R"({"modify":{"kind":"any"}} )" + marker_.string();
    EXPECT_TRUE(recorder.wait_for_report(marker_line));
    auto reports = recorder.recorded();
    std::erase(reports, marker_line);
    return reports;
  }

  fs::path folder_;
  fs::path watched_;
  fs::path marker_;
};

TEST_F(FileWatcherTest, ReportsWhatNamesTheWatchedFileWithItsKind) {
  const std::string modify = R"({"modify":{"kind":"any"}} )";
  const std::string remove = R"({"remove":{"kind":"any"}} )";
  const std::string create = R"({"create":{"kind":"any"}} )";
  const std::string from = R"({"modify":{"kind":"rename","mode":"from"}} )";
  const std::string to = R"({"modify":{"kind":"rename","mode":"to"}} )";
  const struct {
    const char* change;
    std::function<void(const fs::path& file, const fs::path& folder)> make;
    std::vector<std::string> kinds;
  } cases[] = {
      {"a write", [](auto& file, auto&) { append(file, "more"); }, {modify}},
      {"a change of its permissions",
       [](auto& file, auto&) { fs::permissions(file, fs::perms::owner_read); },
       {modify}},
      {"its removal", [](auto& file, auto&) { fs::remove(file); }, {remove}},
      {"its move away",
       [](auto& file, auto& folder) { fs::rename(file, folder / "other.mp4"); },
       {from}},
      {"another file moved onto its name",
       [](auto& file, auto& folder) {
         append(folder / "new.mp4", "new");
         fs::rename(folder / "new.mp4", file);
       },
       {to}},
      {"its removal and a new file under its name",
       [](auto& file, auto&) {
         fs::remove(file);
         append(file, "");
       },
       {remove, create}},
      {"reading it",
       [](auto& file, auto&) {
         std::string content;
         std::ifstream(file) >> content;
       },
       {}},
      {"changes of other entries of the folder",
       [](auto&, auto& folder) {
         append(folder / "clip.mp4.part", "x");
         append(folder / "CLIP.MP4", "x");
         fs::create_directory(folder / "sub");
         append(folder / "sub" / "clip.mp4", "x");
         fs::rename(folder / "CLIP.MP4", folder / "clip.mp");
         fs::remove(folder / "clip.mp4.part");
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    TearDown();
    SetUp();
    auto recorder = std::make_shared<Recorder>();
    auto watcher = start_watching(recorder);
    c.make(watched_, folder_);
    std::vector<std::string> expected;
    for (const auto& kind : c.kinds) {
      expected.push_back(kind + watched_.string());
    }
    EXPECT_EQ(reports_until_marker(*recorder), expected);
  }
}

TEST_F(FileWatcherTest, ARelativePathIsWatchedAsItsAbsolutePath) {
  const auto previous = fs::current_path();
  fs::current_path(folder_);
  auto recorder = std::make_shared<Recorder>();
  auto watcher = start_watcher(recording_callback(recorder));
  ASSERT_TRUE(watcher) << watcher.error();
  auto watched = watch_path(watcher.value(), "clip.mp4");
  fs::current_path(previous);
  ASSERT_TRUE(watched) << watched.error();
  append(watched_, "more");
  EXPECT_TRUE(recorder->wait_for_report(R"({"modify":{"kind":"any"}} )" + watched_.string()));
}

TEST_F(FileWatcherTest, ReportsComeOnTheWatchersThreadWhereABrokenPipeIsNoSignal) {
  // A diagnostic written to a standard error whose reader has gone must fail as a write there,
  // not end the process with SIGPIPE.
  auto recorder = std::make_shared<Recorder>();
  std::thread::id reported_on;
  bool pipe_signal_blocked = false;
  recorder->before_report = [&] {
    reported_on = std::this_thread::get_id();
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    pipe_signal_blocked = sigismember(&blocked, SIGPIPE) == 1;
  };
  auto watcher = start_watching(recorder);
  reports_until_marker(*recorder);
  EXPECT_NE(reported_on, std::this_thread::get_id());
  EXPECT_TRUE(pipe_signal_blocked);
}

TEST_F(FileWatcherTest, RequestsAreAnsweredAndFailuresNameTheCause) {
  auto recorder = std::make_shared<Recorder>();
  auto watcher = start_watcher(recording_callback(recorder));
  ASSERT_TRUE(watcher) << watcher.error();
  auto configured = configure_watcher(watcher.value(), WatcherConfig{.precise_events = true});
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_FALSE(configured.value());

  const auto missing = (folder_ / "missing.mp4").string();
  auto failed = watch_path(watcher.value(), missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "stat " + missing + ": No such file or directory");
  auto in_missing_folder = watch_path(watcher.value(), (folder_ / "gone" / "a.mp4").string());
  EXPECT_FALSE(in_missing_folder);
  auto with_nul = watch_path(watcher.value(), watched_.string() + std::string("\0x", 2));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "the path holds a NUL character");
  auto device = watch_path(watcher.value(), "/dev/null");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error(), "/dev/null is neither a file nor a folder");

  // A folder is watched like a file: what names it, not what is inside it.
  auto folder_watched = watch_path(watcher.value(), folder_.string() + "/");
  ASSERT_TRUE(folder_watched) << folder_watched.error();
  append(watched_, "inside");
  fs::rename(folder_, folder_.string() + "-moved");
  EXPECT_TRUE(recorder->wait_for_report(R"({"modify":{"kind":"rename","mode":"from"}} )" +
                                        folder_.string()));
  EXPECT_EQ(recorder->recorded().front(),
            R"({"modify":{"kind":"rename","mode":"from"}} )" + folder_.string());
  fs::rename(folder_.string() + "-moved", folder_);
}

TEST_F(FileWatcherTest, StoppingEndsTheThreadAfterTheRequestsBeforeIt) {
  auto recorder = std::make_shared<Recorder>();
  auto watcher = start_watcher(recording_callback(recorder));
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE(watch_path(watcher.value(), watched_.string()));
  ASSERT_TRUE(unwatch_path(watcher.value(), watched_.string()));
  append(watched_, "after the unwatch");
  stop_watcher(std::move(watcher).value());
  EXPECT_TRUE(recorder->wait_released());
  EXPECT_TRUE(recorder->recorded().empty());

  // Also with a watch still in force.
  auto second = std::make_shared<Recorder>();
  auto watching = start_watching(second);
  stop_watcher(std::move(watching));
  EXPECT_TRUE(second->wait_released());
}

// The watcher's descriptors, found by what /proc says they are.
std::vector<int> descriptors_named(const std::string& target) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto link = fs::read_symlink(entry.path(), error);
    if (!error && link.string() == target) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

TEST_F(FileWatcherTest, DescriptorsAreCloseOnExecAndClosedWhenTheThreadEnds) {
  const auto inotify_before = descriptors_named("anon_inode:inotify").size();
  const auto eventfd_before = descriptors_named("anon_inode:[eventfd]").size();
  auto recorder = std::make_shared<Recorder>();
  auto watcher = start_watching(recorder);
  for (const auto* target : {"anon_inode:inotify", "anon_inode:[eventfd]"}) {
    auto found = descriptors_named(target);
    EXPECT_FALSE(found.empty()) << target;
    for (int fd : found) {
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    }
  }
  stop_watcher(std::move(watcher));
  ASSERT_TRUE(recorder->wait_released());
  EXPECT_EQ(descriptors_named("anon_inode:inotify").size(), inotify_before);
  EXPECT_EQ(descriptors_named("anon_inode:[eventfd]").size(), eventfd_before);
}

TEST_F(FileWatcherTest, AnOverflowedQueueIsAFailureReport) {
  // The first report holds the watcher's thread, as a full channel would, while far more changes
  // than the kernel queues are made in the folder.
  auto recorder = std::make_shared<Recorder>();
  std::promise<void> go_on;
  auto held = go_on.get_future().share();
  recorder->before_report = [held] { held.wait(); };
  auto watcher = start_watching(recorder);
  append(watched_, "first");
  {
    std::ofstream one(folder_ / "one");
    std::ofstream two(folder_ / "two");
    for (int i = 0; i < 20000; ++i) {
      // Alternating files, since the kernel merges a change into an equal one queued just before.
      one << 'x' << std::flush;
      two << 'x' << std::flush;
    }
  }
  go_on.set_value();
  EXPECT_TRUE(recorder->wait_for([&] { return recorder->reports.size() >= 2; }));
  auto reports = recorder->recorded();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], R"({"modify":{"kind":"any"}} )" + watched_.string());
  EXPECT_EQ(reports[1], "failure: changes were lost (the event queue overflowed) while watching " +
                            watched_.string() + ", " + marker_.string());
}

}  // namespace
