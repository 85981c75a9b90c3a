#pragma once

// A watcher of single files with a thread of its own, one per watch. The thread takes the
// requests (configure, watch, unwatch, stop) in the order they were made, and calls the callback,
// only on that thread and one call at a time, for each change of a watched path. Requests may be
// made from any one thread; the watcher's thread is never waited for, and when it ends it
// releases the callback.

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

// The requesting side of one watcher; move-only. Releasing it asks the thread to stop.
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

// Creates the watcher and starts its thread; waits for nothing more. On failure the callback is
// released before this returns.
Result<FileWatcher> start_watcher(WatchCallback callback);

// Asks the thread to apply the options and waits for its answer: whether they were applied.
// This watcher has no precise-events option, so the answer is always "not applied".
Result<bool> configure_watcher(FileWatcher& watcher, WatcherConfig config);

// Watches one file or folder, not what is inside a folder: the thread watches the folder that
// holds the path and reports only the changes that name the path itself. A relative path is made
// absolute against the current folder. Waits for the thread's confirmation.
Result<void> watch_path(FileWatcher& watcher, std::string_view path);

// Asks the thread to stop watching the path; waits for nothing.
Result<void> unwatch_path(FileWatcher& watcher, std::string_view path);

// Asks the thread to stop and releases the watcher; waits for nothing. The thread handles the
// requests made before this one, ends its watches and ends.
void stop_watcher(FileWatcher watcher);
