#include "task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>

#include "thread_end.hpp"

namespace {

// Holds its thread until every thread of the runtime holds one, so each runs one of them.
Task hold(std::latch& all_started, std::atomic<int>& ended) {
  count_end_of_this_thread(ended);
  all_started.arrive_and_wait();
  co_return;
}

TEST(TaskRuntime, EndingItEndsEachOfItsThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a process of its own, since the runtime runs no task after its end.
  EXPECT_EXIT(
      {
        std::latch all_started(4);
        std::atomic<int> ended = 0;
        for (int i = 0; i < 4; ++i) {
          spawn_task(hold(all_started, ended));
        }
        all_started.wait();
        std::string seen = std::to_string(ended.load()) + " ended";
        end_task_runtime();
        seen += ", then " + std::to_string(ended.load());
        std::fputs(seen.c_str(), stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^0 ended, then 4$");
}

}  // namespace
