#pragma once

// Work handed to the GLib main loop from any thread, run there in the order it was posted. Once
// the loop has ended, posting fails and nothing more runs.

#include <deque>
#include <functional>
#include <mutex>

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
  bool ended = false;
};

// False once the loop has ended; the work is then dropped.
bool post_to_main(MainQueue& queue, std::function<void()> work);
void end_main_queue(MainQueue& queue);
bool main_queue_ended(MainQueue& queue);
