#pragma once

// The file watcher's callback for one watch. It runs on the watcher's thread only: it sends the
// kind of every modification (a change of name is one) and removal to the watch task through the
// channel, blocking that thread while the slot is full; writes "Path watch error: " and the
// description as one line to standard error for a failure; and drops everything else.

#include "change_channel.hpp"
#include "file_watcher.hpp"

void on_watch_event(ChangeSender& sender, WatchReport report) noexcept;

// The callback for start_watcher, holding the channel's sending end until the watcher releases it.
WatchCallback watch_callback(ChangeSender sender);
