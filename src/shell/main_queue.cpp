/*
 * Posting appends work under the mutex and adds one idle source only when none is pending. That
 * source takes one item at a time and runs it outside the lock, so work may post more, until it
 * finds the queue empty or ended.
 */
#include "main_queue.hpp"

#include <glib.h>

#include <utility>

namespace {

gboolean run_posted(gpointer data) {
  auto& queue = *static_cast<MainQueue*>(data);
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.ended || queue.work.empty()) {
        // Cleared under the same lock as the emptiness check, so a post that races with it
        // schedules a new source and is not stranded.
        queue.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(queue.work.front());
      queue.work.pop_front();
    }
    next();
  }
}

}  // namespace

bool post_to_main(MainQueue& queue, std::function<void()> work) {
  std::lock_guard lock(queue.mutex);
  if (queue.ended) {
    return false;
  }
  queue.work.push_back(std::move(work));
  if (!queue.scheduled) {
    queue.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, &queue, nullptr);
  }
  return true;
}

void end_main_queue(MainQueue& queue) {
  std::lock_guard lock(queue.mutex);
  queue.ended = true;
  queue.work.clear();
}

bool main_queue_ended(MainQueue& queue) {
  std::lock_guard lock(queue.mutex);
  return queue.ended;
}
