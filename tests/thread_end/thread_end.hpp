#pragma once

// Tells a test that a thread has ended. A thread that counts its end has a thread-local object
// that adds one to the count as the thread ends; that comes before a join of the thread returns,
// so a count read after a join that should have waited for the thread is exact.

#include <atomic>

struct ThreadEnd {
  std::atomic<int>* ended = nullptr;
  ThreadEnd() = default;
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;
  ~ThreadEnd() {
    if (ended != nullptr) {
      ended->fetch_add(1);
    }
  }
};

// From now on `ended` goes up by one once the calling thread has ended.
inline void count_end_of_this_thread(std::atomic<int>& ended) {
  thread_local ThreadEnd end;
  end.ended = &ended;
}
