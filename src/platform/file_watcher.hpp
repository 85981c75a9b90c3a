#pragma once

// Watchers of single files. Every watcher of the process shares one inotify instance and one
// thread that reads it, both made when the first watcher starts and kept until end_file_watchers.
// That thread calls each watcher's callback for each change of a path it watches, one call at a
// time across all watchers, and releases the callback once the watcher has stopped or has nothing
// left to watch. Requests (configure, watch, unwatch, and the release that stops a watcher) are
// carried out on the calling thread and never wait for the shared thread, so a callback that
// holds that thread delays no request. Requests for one watcher may be made from any one thread
// at a time. Changes lost to an overflow of the shared queue are reported to every watcher that
// watches a path; so is an instance that can no longer be read, after which those watchers end
// and the next one to start makes a new instance.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "change_kind.hpp"
#include "result.hpp"

// A change of a watched path: its kind, and the paths it concerns (the watched path).
struct WatchChange {
  ChangeKind kind;
  std::vector<std::string> paths;
};

// Something the watcher could not do, with a description that names the failure and the paths.
struct WatchFailure {
  std::string description;
};

using WatchReport = std::variant<WatchChange, WatchFailure>;
using WatchCallback = std::function<void(WatchReport)>;

struct WatcherConfig {
  bool precise_events = false;
};

struct WatcherShared;

// The requesting side of one watcher; move-only. Releasing it stops the watcher: its watches end
// at once, without waiting for anything, and no call to the callback begins after the release but
// one that the shared thread had taken up before it, which may still be under way or just about to
// enter the callback. The thread releases the callback soon after, once that call has returned.
struct FileWatcher {
  FileWatcher() = default;
  explicit FileWatcher(std::shared_ptr<WatcherShared> shared);
  FileWatcher(FileWatcher&& other) noexcept = default;
  FileWatcher& operator=(FileWatcher&& other) noexcept;
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  ~FileWatcher();

  std::shared_ptr<WatcherShared> shared;
};

// Creates the watcher; the first one of the process also makes the shared instance and starts its
// thread. On failure the callback is released before this returns.
Result<FileWatcher> start_watcher(WatchCallback callback);

// Answers whether the options were applied. This watcher has no precise-events option, so the
// answer is always "not applied".
Result<bool> configure_watcher(FileWatcher& watcher, WatcherConfig config);

// Watches one file or folder, not what is inside a folder: the kernel watches the folder that
// holds the path, in one watch shared with every other watched path of that folder, and only the
// changes that name the path itself are reported. A relative path is made absolute against the
// current folder. In force when this returns, and for changes made after it was called only: a
// change made before, still queued for a folder that is watched already, is not reported to it.
// A path that no longer names a file or folder once its watch is in force (it went as this ran,
// too early for the kernel's watch) is reported removed then, as its removal would have been, and
// the kernel's own event of that removal, should it come later, is not reported again.
// Once the kernel drops the folder's watch (the folder was removed or its file system unmounted),
// the path is no longer watched, and a watcher left with no path ends as a stopped one does: its
// callback is released.
Result<void> watch_path(FileWatcher& watcher, std::string_view path);

// Stops watching the path; a path that is no longer watched is no failure.
Result<void> unwatch_path(FileWatcher& watcher, std::string_view path);

// For the end of the process: every watch ends, the shared thread releases every callback, makes
// the calls already queued, and ends, and this waits for it, as for the thread of any instance
// that failed before, which the next instance's thread joins before it reads. From then on no
// watcher starts. The callbacks' own work must be able to finish meanwhile (a watch task's channel
// must still be received from).
void end_file_watchers();
