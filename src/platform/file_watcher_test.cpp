#include "file_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

#include "file_descriptor.hpp"
#include "removal_timetable.hpp"
#include "temporary_folder.hpp"
#include "thread_end.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;

// The kinds that an inotify watcher reports, in the JSON form that the expected lines below are
// written in; any other kind shows as its place in the variant, which no expected line holds.
std::string kind_text(const ChangeKind& kind) {
  if (const auto* created = std::get_if<CreateChange>(&kind)) {
    if (created->kind == CreateKind::kAny) {
      return R"({"create":{"kind":"any"}})";
    }
  } else if (const auto* removed = std::get_if<RemoveChange>(&kind)) {
    if (removed->kind == RemoveKind::kAny) {
      return R"({"remove":{"kind":"any"}})";
    }
  } else if (const auto* modified = std::get_if<ModifyChange>(&kind)) {
    if (modified->kind == ModifyKind::kAny) {
      return R"({"modify":{"kind":"any"}})";
    }
    if (modified->kind == ModifyKind::kRename && modified->rename == RenameMode::kFrom) {
      return R"({"modify":{"kind":"rename","mode":"from"}})";
    }
    if (modified->kind == ModifyKind::kRename && modified->rename == RenameMode::kTo) {
      return R"({"modify":{"kind":"rename","mode":"to"}})";
    }
  }
  return "another kind, #" + std::to_string(kind.index());
}

// What a watcher delivered, one line per report: `{"modify":{"kind":"any"}} /tmp/x/a`.
std::string describe(const WatchReport& report) {
  if (const auto* failure = std::get_if<WatchFailure>(&report)) {
    return "failure: " + failure->description;
  }
  const auto& change = std::get<WatchChange>(report);
  std::string text = kind_text(change.kind);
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

// Makes each report to the recorder hold the watcher's thread until `held` is ready; the answer is
// ready once the first report holds it.
std::future<void> hold_reports(Recorder& recorder, std::shared_future<void> held) {
  auto entered = std::make_shared<std::promise<void>>();
  auto first = std::make_shared<std::once_flag>();
  recorder.before_report = [entered, first, held] {
    std::call_once(*first, [&] { entered->set_value(); });
    held.wait();
  };
  return entered->get_future();
}

// A watcher of the one path, in force on return.
FileWatcher watcher_of(const std::shared_ptr<Recorder>& recorder, const fs::path& path) {
  auto watcher = start_watcher(recording_callback(recorder));
  EXPECT_TRUE(watcher) << path << ": " << watcher.error();
  auto watched = watch_path(watcher.value(), path.string());
  EXPECT_TRUE(watched) << path << ": " << watched.error();
  return std::move(watcher).value();
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app) << text;
}

class FileWatcherTest : public testing::Test {
 protected:
  // Also for each case of a table: a new folder, and the one before removed.
  void SetUp() override {
    temporary_ = TemporaryFolder("file-watcher");
    folder_ = temporary_.path;
    watched_ = folder_ / "clip.mp4";
    marker_ = folder_ / "marker";
    append(watched_, "video");
    append(marker_, "");
  }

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

  TemporaryFolder temporary_;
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
  // Releasing the watcher stops it.
  { FileWatcher released = std::move(watcher).value(); }
  EXPECT_TRUE(recorder->wait_released());
  EXPECT_TRUE(recorder->recorded().empty());

  // Also with a watch still in force.
  auto second = std::make_shared<Recorder>();
  auto watching = start_watching(second);
  { FileWatcher released = std::move(watching); }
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

// The kernel's watches that this process's inotify instances hold, one a watched folder.
std::size_t kernel_watches() {
  std::size_t count = 0;
  for (int fd : descriptors_named("anon_inode:inotify")) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string line; std::getline(info, line);) {
      count += line.rfind("inotify wd:", 0) == 0 ? 1u : 0u;
    }
  }
  return count;
}

TEST_F(FileWatcherTest, EveryWatcherSharesOneInstanceMadeForTheFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, which has watched nothing yet: the inotify and eventfd descriptors
  // before the first watcher, with two watchers, and once both have stopped.
  EXPECT_EXIT(
      {
        auto counts = [] {
          return std::to_string(descriptors_named("anon_inode:inotify").size()) + " " +
                 std::to_string(descriptors_named("anon_inode:[eventfd]").size());
        };
        std::string seen = counts();
        auto first = std::make_shared<Recorder>();
        auto second = std::make_shared<Recorder>();
        {
          auto one = start_watching(first);
          auto two = start_watching(second);
          seen += ", " + counts();
        }
        first->wait_released();
        second->wait_released();
        seen += ", " + counts();
        std::fputs(seen.c_str(), stderr);
        // The process's own fixture made a folder, which _Exit would leave behind.
        temporary_ = TemporaryFolder();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^0 0, 1 1, 1 1$");

  auto recorder = std::make_shared<Recorder>();
  auto watcher = start_watching(recorder);
  for (const auto* target : {"anon_inode:inotify", "anon_inode:[eventfd]"}) {
    auto found = descriptors_named(target);
    EXPECT_EQ(found.size(), 1u) << target;
    for (int fd : found) {
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    }
  }
}

TEST_F(FileWatcherTest, EndingTheWatchersReleasesEveryCallbackAndEndsTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, since no watcher starts after the end: whether the shared thread,
  // which made a report, has ended, the callback of a watcher still in force, and a later start.
  EXPECT_EXIT(
      {
        std::atomic<int> ended = 0;
        auto reporting = std::make_shared<Recorder>();
        reporting->before_report = [&ended] { count_end_of_this_thread(ended); };
        auto first = watcher_of(reporting, marker_);
        append(marker_, "x");
        bool reported = reporting->wait_for([&] { return !reporting->reports.empty(); });
        auto recorder = std::make_shared<Recorder>();
        auto watcher = watcher_of(recorder, watched_);
        end_file_watchers();
        std::string seen = reported ? "reported, " : "no report, ";
        seen += ended.load() == 1 ? "ended, " : "running, ";
        seen += recorder->wait_released() ? "released" : "held";
        auto again = start_watcher([](WatchReport) {});
        seen += again ? ", started" : ", " + again.error();
        std::fputs(seen.c_str(), stderr);
        temporary_ = TemporaryFolder();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^reported, ended, released, the program is ending: no file is watched any more$");
}

// Counts the end of the thread that releases the callback holding it.
struct ReleasingThreadEnd {
  std::atomic<int>& ended;
  ~ReleasingThreadEnd() { count_end_of_this_thread(ended); }
};

TEST_F(FileWatcherTest, AnInstanceThatFailsEndsItsWatchesAndItsThreadIsJoinedAtTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, since no watcher starts after the end. A folder put in place of the
  // instance's descriptor makes its next read fail. That hub's thread is held in its failure
  // report while a new watcher makes a new instance and the watchers are ended: the end must wait
  // for both threads.
  auto fail_then_end = [this] {
    std::atomic<int> ended = 0;
    auto failing = std::make_shared<Recorder>();
    std::promise<void> go_on;
    auto entered = hold_reports(*failing, go_on.get_future().share());
    failing->before_report = [&ended, hold = failing->before_report] {
      count_end_of_this_thread(ended);
      hold();
    };
    auto first = watcher_of(failing, marker_);
    int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int instance : descriptors_named("anon_inode:inotify")) {
      dup3(folder, instance, O_CLOEXEC);
    }
    close(folder);
    // Wakes the thread, which still polls the instance it had.
    append(marker_, "x");
    std::string seen =
        entered.wait_for(kBound) == std::future_status::ready ? "failed, " : "running, ";
    auto second =
        start_watcher([end = std::make_shared<ReleasingThreadEnd>(ended)](WatchReport) {});
    seen += second && watch_path(second.value(), watched_.string()) ? "watched, " : "not, ";
    auto ending = std::async(std::launch::async, end_file_watchers);
    seen += ending.wait_for(200ms) == std::future_status::timeout ? "waits, " : "returned, ";
    go_on.set_value();
    ending.wait();
    seen += std::to_string(ended.load()) + " ended, ";
    const std::vector<std::string> failure{"failure: read inotify: Is a directory while watching " +
                                           marker_.string()};
    seen += failing->wait_released() && failing->recorded() == failure ? "told" : "not told";
    std::fputs(seen.c_str(), stderr);
    temporary_ = TemporaryFolder();
    std::_Exit(0);
  };
  EXPECT_EXIT(fail_then_end(), testing::ExitedWithCode(0),
              "^failed, watched, waits, 2 ended, told$");
}

TEST_F(FileWatcherTest, ManyMoreWatchersThanInstancesAreAllowedWatchEach) {
  // 300 files, three to a folder: far beyond the 128 inotify instances a user may have.
  constexpr int kFolders = 100;
  constexpr int kPerFolder = 3;
  std::vector<fs::path> files;
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directory(folder_ / std::to_string(f));
    for (int i = 0; i < kPerFolder; ++i) {
      files.push_back(folder_ / std::to_string(f) / ("clip-" + std::to_string(i) + ".mp4"));
      append(files.back(), "video");
    }
  }
  const auto watched_before = kernel_watches();
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<FileWatcher> watchers;
  for (const auto& file : files) {
    recorders.push_back(std::make_shared<Recorder>());
    watchers.push_back(watcher_of(recorders.back(), file));
  }
  EXPECT_EQ(descriptors_named("anon_inode:inotify").size(), 1u);
  // One kernel watch a folder.
  EXPECT_EQ(kernel_watches() - watched_before, std::size_t(kFolders));

  const std::string modify = R"({"modify":{"kind":"any"}} )";
  append(files.back(), "newest");
  append(files.front(), "oldest");
  EXPECT_TRUE(recorders.back()->wait_for_report(modify + files.back().string()));
  EXPECT_TRUE(recorders.front()->wait_for_report(modify + files.front().string()));
  // Changes come in the order they were made, so a report to any other watcher would be in by now.
  for (std::size_t i = 1; i + 1 < files.size(); ++i) {
    EXPECT_TRUE(recorders[i]->recorded().empty()) << files[i];
  }
  EXPECT_EQ(recorders.front()->recorded().size(), 1u);
  EXPECT_EQ(recorders.back()->recorded().size(), 1u);

  watchers.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(recorders[i]->wait_released()) << files[i];
  }
  EXPECT_EQ(kernel_watches(), watched_before);
}

TEST_F(FileWatcherTest, AWatchHearsOnlyOfChangesMadeAfterItWasEntered) {
  // A page that selects files as fast as a program saves them: each file is written just before
  // its watch, in a folder that earlier watches keep watched, so the write's change is still
  // queued when the watch is entered.
  constexpr int kFiles = 300;
  std::vector<fs::path> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(folder_ / ("clip-" + std::to_string(i) + ".mp4"));
    append(files.back(), "video");
  }
  auto marking = std::make_shared<Recorder>();
  auto marking_watcher = watcher_of(marking, marker_);
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<FileWatcher> watchers;
  for (const auto& file : files) {
    append(file, "saved");
    recorders.push_back(std::make_shared<Recorder>());
    watchers.push_back(watcher_of(recorders.back(), file));
  }
  const std::string modify = R"({"modify":{"kind":"any"}} )";
  // Changes come in the order they were made: once the marker's is in, any earlier one is too.
  append(marker_, "x");
  ASSERT_TRUE(marking->wait_for_report(modify + marker_.string()));
  std::size_t ended_early = 0;
  for (const auto& recorder : recorders) {
    ended_early += recorder->recorded().empty() ? 0u : 1u;
  }
  EXPECT_EQ(ended_early, 0u) << "of " << kFiles << " watches";

  append(files.back(), "newest");
  append(files.front(), "oldest");
  EXPECT_TRUE(recorders.back()->wait_for_report(modify + files.back().string()));
  EXPECT_TRUE(recorders.front()->wait_for_report(modify + files.front().string()));
}

TEST_F(FileWatcherTest, AWatchOfAFileRemovedAsItBeginsHearsOfTheRemovalOnce) {
  // A page that selects a file just as another program deletes it, by a removal timetable. Half
  // of the files are in a folder that the marker keeps watched, the others each in a folder of its
  // own, watched first by that watch. A watch that watch_path confirmed must hear of the removal,
  // once, or it waits for ever.
  constexpr std::size_t kFiles = 3000;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    auto folder = folder_;
    if (i % 2 == 1) {
      folder /= "own-" + std::to_string(i);
      fs::create_directory(folder);
    }
    files.push_back(folder / ("clip-" + std::to_string(i) + ".mp4"));
    append(files.back(), "video");
  }
  auto marking = std::make_shared<Recorder>();
  auto marking_watcher = watcher_of(marking, marker_);

  const RemovalTimetable timetable;
  auto remover = remove_by_timetable(timetable, files);
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<FileWatcher> watchers;
  for (std::size_t i = 0; i < kFiles; ++i) {
    auto recorder = std::make_shared<Recorder>();
    auto watcher = start_watcher(recording_callback(recorder));
    ASSERT_TRUE(watcher) << watcher.error();
    std::this_thread::sleep_until(timetable.asked_at(i));
    // A watch that fails did not begin: its file was gone first.
    if (watch_path(watcher.value(), files[i].string())) {
      recorders.push_back(recorder);
      watchers.push_back(std::move(watcher).value());
    }
  }
  remover.join();
  // Changes come in the order they were made: once the marker's is in, every removal's is.
  append(marker_, "x");
  ASSERT_TRUE(marking->wait_for_report(R"({"modify":{"kind":"any"}} )" + marker_.string()));

  const std::string remove = R"({"remove":{"kind":"any"}} )";
  const std::string moved_away = R"({"modify":{"kind":"rename","mode":"from"}} )";
  std::size_t never_ended = 0;
  std::size_t reported_twice = 0;
  std::string first_fault;
  for (const auto& recorder : recorders) {
    auto reports = recorder->recorded();
    auto departures = std::count_if(reports.begin(), reports.end(), [&](const auto& line) {
      return line.starts_with(remove) || line.starts_with(moved_away);
    });
    never_ended += departures == 0 ? 1u : 0u;
    reported_twice += departures > 1 ? 1u : 0u;
    if (departures != 1 && first_fault.empty()) {
      first_fault = testing::PrintToString(reports);
    }
  }
  EXPECT_EQ(never_ended, 0u) << "of " << recorders.size() << " watches begun, " << kFiles
                             << " asked for; " << first_fault;
  EXPECT_EQ(reported_twice, 0u) << "of " << recorders.size() << " watches begun; " << first_fault;
}

TEST_F(FileWatcherTest, WatchesBegunInAWatchedFolderMakeItsOtherWatchesMissNothing) {
  // Another watcher begins and ends a watch of another file of the folder over and over while the
  // watched file is removed and made again: each of those changes must still be reported.
  constexpr int kCycles = 5000;
  const auto other_file = folder_ / "other.mp4";
  append(other_file, "video");
  auto recorder = std::make_shared<Recorder>();
  auto watcher = start_watching(recorder);
  std::atomic<bool> done = false;
  std::jthread rewatching([&] {
    auto other = start_watcher([](WatchReport) {});
    while (other && !done.load()) {
      (void)watch_path(other.value(), other_file.string());
      (void)unwatch_path(other.value(), other_file.string());
    }
  });
  for (int i = 0; i < kCycles; ++i) {
    fs::remove(watched_);
    append(watched_, "");
  }
  done.store(true);
  rewatching.join();
  auto reports = reports_until_marker(*recorder);
  EXPECT_EQ(reports.size(), std::size_t(2 * kCycles));
}

TEST_F(FileWatcherTest, NoCallBeginsOnceItsWatcherIsReleased) {
  // Two watchers of the file; the first one's report holds the thread while the second is
  // released, so the second one's report of the same change is still to come.
  auto holding = std::make_shared<Recorder>();
  std::promise<void> go_on;
  auto entered = hold_reports(*holding, go_on.get_future().share());
  auto holder = watcher_of(holding, watched_);
  auto released = std::make_shared<Recorder>();
  auto watcher = watcher_of(released, watched_);
  append(watched_, "more");
  ASSERT_EQ(entered.wait_for(kBound), std::future_status::ready);
  { FileWatcher gone = std::move(watcher); }
  go_on.set_value();
  EXPECT_TRUE(released->wait_released());
  EXPECT_TRUE(released->recorded().empty());
}

TEST_F(FileWatcherTest, AFolderTheKernelDropsEndsTheWatchersLeftWithoutAPath) {
  const auto videos = folder_ / "videos";
  fs::create_directory(videos);
  append(videos / "a.mp4", "video");
  // One watcher has its only path in the folder, the other one more outside it.
  auto only_there = std::make_shared<Recorder>();
  auto only = watcher_of(only_there, videos / "a.mp4");
  auto also_outside = std::make_shared<Recorder>();
  auto both = start_watching(also_outside);
  ASSERT_TRUE(watch_path(both, (videos / "a.mp4").string()));

  fs::remove_all(videos);
  EXPECT_TRUE(only_there->wait_released());
  EXPECT_EQ(only_there->recorded(), std::vector<std::string>{R"({"remove":{"kind":"any"}} )" +
                                                             (videos / "a.mp4").string()});
  // The other watcher goes on with what it still watches.
  append(watched_, "more");
  EXPECT_TRUE(also_outside->wait_for_report(R"({"modify":{"kind":"any"}} )" + watched_.string()));
  {
    std::lock_guard lock(also_outside->mutex);
    EXPECT_FALSE(also_outside->released);
  }
  // Its request for the dropped path is no failure.
  EXPECT_TRUE(unwatch_path(both, (videos / "a.mp4").string()));
}

TEST_F(FileWatcherTest, ACallbackHoldingTheThreadHoldsUpNoRequest) {
  // A watch task's callback holds the shared thread while the task's one slot is full, until the
  // task runs; the task may need a worker thread that is itself starting a watch. So requests
  // must not wait for that thread.
  auto holding = std::make_shared<Recorder>();
  std::promise<void> go_on;
  auto entered = hold_reports(*holding, go_on.get_future().share());
  auto holder = start_watching(holding);
  append(watched_, "more");
  ASSERT_EQ(entered.wait_for(kBound), std::future_status::ready);

  const auto other_file = folder_ / "other.mp4";
  append(other_file, "video");
  auto other = std::make_shared<Recorder>();
  auto requests = std::async(std::launch::async, [&] {
    auto watcher = start_watcher(recording_callback(other));
    if (!watcher) {
      return watcher.error();
    }
    auto configured = configure_watcher(watcher.value(), WatcherConfig{.precise_events = true});
    auto watched = watch_path(watcher.value(), other_file.string());
    auto unwatched = unwatch_path(watcher.value(), other_file.string());
    { FileWatcher released = std::move(watcher).value(); }
    return std::string(configured && watched && unwatched ? "done" : "failed");
  });
  EXPECT_EQ(requests.wait_for(kBound), std::future_status::ready);
  go_on.set_value();
  EXPECT_EQ(requests.get(), "done");
  EXPECT_TRUE(other->wait_released());
}

TEST_F(FileWatcherTest, FilesWrittenWithoutPauseHoldUpNoWatchOfTheirFolder) {
  // Watched files that other programs write without pause, one after the other (the kernel folds
  // only a change like the one before it into that one), keep its queue from ever running empty;
  // a watch of another file of the folder must still begin.
  auto heard = std::make_shared<std::atomic<int>>(0);
  auto busy = start_watcher([heard](WatchReport) { ++*heard; });
  ASSERT_TRUE(busy) << busy.error();
  std::vector<FileDescriptor> files;
  for (int i = 0; i < 64; ++i) {
    const auto path = folder_ / ("written " + std::to_string(i));
    append(path, "");
    ASSERT_TRUE(watch_path(busy.value(), path.string()));
    files.emplace_back(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    writers.emplace_back([&] {
      while (!stop) {
        for (const auto& file : files) {
          (void)!pwrite(file.get(), "x", 1, 0);
        }
      }
    });
  }
  // The writers in full swing first.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (*heard < 10000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  auto other = start_watcher([](WatchReport) {});
  ASSERT_TRUE(other) << other.error();
  auto watched = std::async(std::launch::async, [&] {
    auto result = watch_path(other.value(), marker_.string());
    return result ? std::string("watched") : result.error();
  });
  const auto status = watched.wait_for(kBound);
  stop = true;
  for (auto& writer : writers) {
    writer.join();
  }
  EXPECT_EQ(status, std::future_status::ready);
  EXPECT_EQ(watched.get(), "watched");
}

TEST_F(FileWatcherTest, AnOverflowedQueueIsAFailureReport) {
  // The first report holds the watcher's thread, as a full channel would, while far more changes
  // than the kernel queues are made in the folder.
  auto recorder = std::make_shared<Recorder>();
  std::promise<void> go_on;
  auto held = go_on.get_future().share();
  recorder->before_report = [held] { held.wait(); };
  auto watcher = start_watching(recorder);
  const auto elsewhere = folder_ / "elsewhere";
  fs::create_directory(elsewhere);
  append(elsewhere / "b.mp4", "video");
  auto other = std::make_shared<Recorder>();
  auto other_watcher = watcher_of(other, elsewhere / "b.mp4");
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
  // The queue is the process's, so every watch hears of it.
  EXPECT_TRUE(other->wait_for_report(
      "failure: changes were lost (the event queue overflowed) while watching " +
      (elsewhere / "b.mp4").string()));
}

}  // namespace
