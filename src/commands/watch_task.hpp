#pragma once

// The command watch: a one-shot watch of the selected file. dispatch_command moves the whole call
// into this task and starts it on the task runtime; the task answers the call once, when the
// watch ends: null after the file's first modification, change of name or removal (once
// "fs-change" has been emitted), null at once for a path that is not an existing regular file,
// or a failure. It blocks its worker thread only while it sets up its watcher.

#include <functional>

#include "command_call.hpp"
#include "file_watcher.hpp"
#include "task_runtime.hpp"

Task watch_task(CommandCall call);

// The same task with its watcher started by `start` in place of start_watcher, so that tests can
// stand in for a watcher whose thread ends early or cannot be made.
using WatcherStart = std::function<Result<FileWatcher>(WatchCallback)>;
Task watch_task(CommandCall call, WatcherStart start);
