#include "watch_task.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "command_table.hpp"
#include "removal_timetable.hpp"
#include "task_runtime.hpp"
#include "temporary_folder.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;

// A window whose emit_event records each event, as `fs-change {"remove":{"kind":"any"}}`.
struct RecordingWindow {
  std::mutex mutex;
  std::vector<std::string> events;
  std::optional<std::string> failure;

  std::shared_ptr<const CallingWindow> window() {
    return std::make_shared<const CallingWindow>(
        CallingWindow{"main", [this](std::string_view event, const json& payload) {
                        std::lock_guard lock(mutex);
                        events.push_back(std::string(event) + " " + payload.dump());
                        return failure;
                      }});
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// One watch call in progress: its reply, and the thread it came from.
struct PendingWatch {
  std::future<CommandReply> reply;
  std::shared_ptr<std::thread::id> replied_on;

  // "null", or the failure text; "<pending>" when no reply came in time.
  std::string wait() {
    if (reply.wait_for(kBound) != std::future_status::ready) {
      return "<pending>";
    }
    auto answer = reply.get();
    const auto* error = std::get_if<CommandError>(&answer);
    return error != nullptr ? error->text : std::get<json>(answer).dump();
  }
};

// A watch call whose reply the pending watch receives.
CommandCall watch_call(json arguments, std::shared_ptr<const CallingWindow> window,
                       PendingWatch& pending) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  pending = PendingWatch{promise->get_future(), std::make_shared<std::thread::id>()};
  return CommandCall{"watch", std::move(arguments), std::move(window),
                     [promise, on = pending.replied_on](CommandReply reply) {
                       *on = std::this_thread::get_id();
                       promise->set_value(std::move(reply));
                     }};
}

PendingWatch call_watch(json arguments, std::shared_ptr<const CallingWindow> window,
                        WatcherStart start = start_watcher) {
  PendingWatch pending;
  spawn_task(
      watch_task(watch_call(std::move(arguments), std::move(window), pending), std::move(start)));
  return pending;
}

// A watch call whose task has run, here, up to its wait for a change: its watch is in force on
// return, which nothing outside the process shows when the folder is watched already. A thread of
// its own carries the task on from there, and ends with it.
PendingWatch call_watch_in_force(json arguments, std::shared_ptr<const CallingWindow> window,
                                 WatcherStart start = start_watcher) {
  PendingWatch pending;
  auto runner = std::make_shared<asio::io_context>();
  asio::co_spawn(
      *runner,
      watch_task(watch_call(std::move(arguments), std::move(window), pending), std::move(start)),
      asio::detached);
  runner->poll();
  std::thread([runner] { runner->run(); }).detach();
  return pending;
}

// How many inotify watches of this process are on the folder, read from /proc: the task gives
// no sign that its watch is in force other than the watch itself.
std::size_t watches_of(const fs::path& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    return 0;
  }
  char inode[32];
  std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(status.st_ino));
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("inotify wd:", 0) == 0 && line.find(inode) != std::string::npos) {
        ++count;
      }
    }
  }
  return count;
}

// Polls, since nothing tells when the kernel's watch list changes.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool wait_for_watches(const fs::path& folder, std::size_t count) {
  return wait_until([&] { return watches_of(folder) >= count; });
}

std::size_t entries_of(const char* folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// How many of this process's descriptors are inotify instances, that is watchers.
std::size_t inotify_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == "anon_inode:inotify" && !error) {
      ++count;
    }
  }
  return count;
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app) << text;
}

class WatchTaskTest : public testing::Test {
 protected:
  // Also for each case of a table: a new folder, and the one before removed.
  void SetUp() override {
    temporary_ = TemporaryFolder("watch-task");
    folder_ = temporary_.path;
    file_ = folder_ / "clip.mp4";
    append(file_, "video");
  }

  // A watch of the file, once it is in force.
  PendingWatch watch_file(WatcherStart start = start_watcher) {
    return call_watch_in_force({{"path", file_.string()}}, page_.window(), std::move(start));
  }

  TemporaryFolder temporary_;
  fs::path folder_;
  fs::path file_;
  RecordingWindow page_;
};

TEST_F(WatchTaskTest, TheFirstChangeIsEmittedAndThenTheCallIsAnsweredWithNull) {
  const struct {
    const char* change;
    std::function<void(const fs::path& file, const fs::path& folder)> make;
    std::string event;
  } cases[] = {
      {"a write", [](auto& file, auto&) { append(file, "more"); },
       R"(fs-change {"modify":{"kind":"any"}})"},
      {"its move away", [](auto& file, auto& folder) { fs::rename(file, folder / "old.mp4"); },
       R"(fs-change {"modify":{"kind":"rename","mode":"from"}})"},
      {"another file moved onto its name",
       [](auto& file, auto& folder) {
         append(folder / "new.mp4", "new");
         fs::rename(folder / "new.mp4", file);
       },
       R"(fs-change {"modify":{"kind":"rename","mode":"to"}})"},
      {"its removal", [](auto& file, auto&) { fs::remove(file); },
       R"(fs-change {"remove":{"kind":"any"}})"},
      {"changes of other entries and a read, then its removal",
       [](auto& file, auto& folder) {
         append(folder / "other.mp4", "x");
         fs::rename(folder / "other.mp4", folder / "clip.mp4.old");
         fs::remove(folder / "clip.mp4.old");
         std::string content;
         std::ifstream(file) >> content;
         fs::remove(file);
       },
       R"(fs-change {"remove":{"kind":"any"}})"},
      {"several quick writes",
       [](auto& file, auto&) {
         for (int i = 0; i < 50; ++i) {
           append(file, "x");
         }
       },
       R"(fs-change {"modify":{"kind":"any"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    SetUp();
    RecordingWindow page;
    auto pending = call_watch({{"path", file_.string()}}, page.window());
    ASSERT_TRUE(wait_for_watches(folder_, 1));
    c.make(file_, folder_);
    EXPECT_EQ(pending.wait(), "null");
    // The reply comes after the emission, so nothing can be emitted after it.
    EXPECT_EQ(page.recorded(), std::vector<std::string>{c.event});
    EXPECT_NE(*pending.replied_on, std::this_thread::get_id());
  }
}

TEST_F(WatchTaskTest, TwoWatchesOfOneFileAreIndependent) {
  // One of them as the page starts it, through the handler.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  PendingWatch first{promise->get_future(), std::make_shared<std::thread::id>()};
  dispatch_command(CommandCall{
      "watch", {{"path", file_.string()}}, page_.window(), [promise](CommandReply reply) {
        promise->set_value(reply);
      }});
  ASSERT_TRUE(wait_for_watches(folder_, 1));
  auto second = watch_file();
  append(file_, "more");
  EXPECT_EQ(first.wait(), "null");
  EXPECT_EQ(second.wait(), "null");
  EXPECT_EQ(page_.recorded(), (std::vector<std::string>{R"(fs-change {"modify":{"kind":"any"}})",
                                                        R"(fs-change {"modify":{"kind":"any"}})"}));
}

TEST_F(WatchTaskTest, WatchesOfOneFolderShareItsKernelWatchUntilTheLastEnds) {
  const auto other = folder_ / "other.mp4";
  append(other, "video");
  auto first = call_watch({{"path", file_.string()}}, page_.window());
  ASSERT_TRUE(wait_for_watches(folder_, 1));
  auto second = call_watch_in_force({{"path", other.string()}}, page_.window());
  EXPECT_EQ(watches_of(folder_), 1u);

  append(file_, "more");
  EXPECT_EQ(first.wait(), "null");
  // The first watch let go of the folder before its reply; the second one still holds it.
  EXPECT_EQ(watches_of(folder_), 1u);
  append(other, "more");
  EXPECT_EQ(second.wait(), "null");
  EXPECT_EQ(page_.recorded(), (std::vector<std::string>{R"(fs-change {"modify":{"kind":"any"}})",
                                                        R"(fs-change {"modify":{"kind":"any"}})"}));
  EXPECT_EQ(watches_of(folder_), 0u);
}

TEST_F(WatchTaskTest, WatchesWhoseFolderIsGoneEndWithoutAnEvent) {
  // Stands for a watcher that never heard its file's change (lost in an overflow, or there was
  // none, as when a file system is unmounted): every report is dropped. The task's callback is
  // released only when the watcher releases this one.
  auto unheard = [](WatchCallback callback) {
    auto held = std::make_shared<WatchCallback>(std::move(callback));
    return start_watcher([held](WatchReport) {});
  };
  const auto videos = folder_ / "videos";
  fs::create_directory(videos);
  append(videos / "a.mp4", "video");
  append(videos / "b.mp4", "video");
  auto first = call_watch({{"path", (videos / "a.mp4").string()}}, page_.window(), unheard);
  ASSERT_TRUE(wait_for_watches(videos, 1));
  auto second =
      call_watch_in_force({{"path", (videos / "b.mp4").string()}}, page_.window(), unheard);
  fs::remove_all(videos);
  EXPECT_EQ(first.wait(), "null");
  EXPECT_EQ(second.wait(), "null");
  EXPECT_TRUE(page_.recorded().empty());
}

TEST_F(WatchTaskTest, AFileRemovedAsItsWatchBeginsEndsTheWatch) {
  // A page that selects a file just as another program deletes it, by a removal timetable. Every
  // watch ends: with "fs-change" of kind remove once it was in force, or at once when the file was
  // gone first (null without an event, or the watch's own failure to find it).
  constexpr std::size_t kFiles = 3000;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    files.push_back(folder_ / ("clip-" + std::to_string(i) + ".mp4"));
    append(files.back(), "video");
  }
  const RemovalTimetable timetable;
  auto remover = remove_by_timetable(timetable, files);
  std::vector<RecordingWindow> pages(kFiles);
  std::vector<PendingWatch> watches;
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::this_thread::sleep_until(timetable.asked_at(i));
    watches.push_back(call_watch({{"path", files[i].string()}}, pages[i].window()));
  }
  remover.join();

  const std::vector<std::string> removed{R"(fs-change {"remove":{"kind":"any"}})"};
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::size_t emitted = 0;
  std::size_t at_once = 0;
  std::size_t pending = 0;
  std::string unexpected;
  for (std::size_t i = 0; i < kFiles; ++i) {
    if (watches[i].reply.wait_until(deadline) != std::future_status::ready) {
      ++pending;
      continue;
    }
    auto answer = watches[i].wait();
    auto events = pages[i].recorded();
    if (answer == "null" && events == removed) {
      ++emitted;
    } else if (events.empty() && (answer == "null" || answer.starts_with("watch: cannot watch "))) {
      ++at_once;
    } else if (unexpected.empty()) {
      unexpected = files[i].string() + ": " + answer + ", " + testing::PrintToString(events);
    }
  }
  EXPECT_EQ(pending, 0u) << "of " << kFiles << " watches; " << emitted << " emitted a removal, "
                         << at_once << " answered at once";
  EXPECT_EQ(unexpected, "");
}

TEST_F(WatchTaskTest, APathThatIsNoRegularFileIsAnsweredAtOnceWithoutAWatcher) {
  task_pool();  // its threads exist before counting
  const auto threads = entries_of("/proc/self/task");
  const auto descriptors = entries_of("/proc/self/fd");
  const auto watchers = inotify_descriptors();
  fs::create_symlink(folder_ / "missing.mp4", folder_ / "dangling.mp4");
  for (const auto& path :
       {folder_.string(), (folder_ / "missing.mp4").string(), (folder_ / "dangling.mp4").string(),
        std::string(), file_.string() + std::string("\0.txt", 5), std::string("/dev/null")}) {
    auto pending = call_watch({{"path", path}}, page_.window());
    EXPECT_EQ(pending.wait(), "null") << path;
  }
  // At most as many: the runtime may hold a passing descriptor or thread when first counted.
  EXPECT_LE(entries_of("/proc/self/task"), threads);
  EXPECT_LE(entries_of("/proc/self/fd"), descriptors);
  EXPECT_EQ(inotify_descriptors(), watchers);
  EXPECT_TRUE(page_.recorded().empty());

  // A link to a regular file is watched.
  fs::create_symlink(file_, folder_ / "link.mp4");
  auto through_link = call_watch({{"path", (folder_ / "link.mp4").string()}}, page_.window());
  ASSERT_TRUE(wait_for_watches(folder_, 1));
  fs::remove(folder_ / "link.mp4");
  EXPECT_EQ(through_link.wait(), "null");
}

TEST_F(WatchTaskTest, ArgumentFailuresAreAnsweredByTheTask) {
  const struct {
    json arguments;
    std::string text;
  } cases[] = {
      {json::object(), "invalid argument `path` of command watch: missing required key"},
      {{{"Path", file_.string()}},
       "invalid argument `path` of command watch: missing required key"},
      {{{"path", 5}},
       "invalid argument `path` of command watch: invalid type: the number 5, expected a path "
       "string"},
      {{{"path", nullptr}},
       "invalid argument `path` of command watch: invalid type: null, expected a path string"},
      {{{"path", {{"file", "a"}}}},
       "invalid argument `path` of command watch: invalid type: an object, expected a path "
       "string"},
  };
  for (const auto& c : cases) {
    auto pending = call_watch(c.arguments, page_.window());
    EXPECT_EQ(pending.wait(), c.text) << c.arguments.dump();
    EXPECT_NE(*pending.replied_on, std::this_thread::get_id());
  }
}

TEST_F(WatchTaskTest, TheWatchEndsWithoutAnEventWhenTheWatchersThreadEndsFirst) {
  // Stands for a watcher whose thread ends while the task waits: at the first change, the
  // callback (with the channel's sending end) is released, as the ending thread releases it.
  auto task_callback = std::make_shared<WatchCallback>();
  auto ending_start = [task_callback](WatchCallback callback) {
    *task_callback = std::move(callback);
    return start_watcher([task_callback](WatchReport) { *task_callback = nullptr; });
  };
  auto pending = watch_file(ending_start);
  append(file_, "more");
  EXPECT_EQ(pending.wait(), "null");
  EXPECT_TRUE(page_.recorded().empty());
}

TEST_F(WatchTaskTest, RunTimeFailuresNameTheStep) {
  auto failing_start = [](WatchCallback) -> Result<FileWatcher> {
    return Failure{"inotify_init1: Too many open files"};
  };
  auto not_started = call_watch({{"path", file_.string()}}, page_.window(), failing_start);
  EXPECT_EQ(not_started.wait(),
            "watch: cannot start the file watcher: inotify_init1: Too many open files");

  // The file goes between the gate and the watch request.
  auto removing_start = [this](WatchCallback callback) {
    fs::remove(file_);
    return start_watcher(std::move(callback));
  };
  auto vanished = call_watch({{"path", file_.string()}}, page_.window(), removing_start);
  EXPECT_EQ(vanished.wait(), "watch: cannot watch " + file_.string() + ": stat " + file_.string() +
                                 ": No such file or directory");
  append(file_, "back");

  page_.failure = "the window event loop has ended";
  auto not_emitted = watch_file();
  fs::remove(file_);
  EXPECT_EQ(not_emitted.wait(), "watch: cannot emit fs-change: the window event loop has ended");

  append(file_, "again");
  // The watcher of the failed emission is stopped, not waited for: let its watch go first.
  ASSERT_TRUE(wait_until([&] { return watches_of(folder_) == 0; }));
  auto no_window = call_watch({{"path", file_.string()}}, nullptr);
  ASSERT_TRUE(wait_for_watches(folder_, 1));
  fs::remove(file_);
  EXPECT_EQ(no_window.wait(), "watch: cannot emit fs-change: the call has no window");
}

}  // namespace
