#include "command_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "thread_end.hpp"

namespace {

using namespace std::chrono_literals;

// The main thread of these tests: work posted from any thread runs when the test drains it.
struct FakeMainLoop {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> work;

  bool post(std::function<void()> next) {
    {
      std::lock_guard lock(mutex);
      work.push_back(std::move(next));
    }
    posted.notify_all();
    return true;
  }

  // Runs posted work until the condition holds; false if it does not within the bound.
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      std::function<void()> next;
      {
        std::unique_lock lock(mutex);
        if (std::chrono::steady_clock::now() > deadline) {
          return false;
        }
        // Wakes now and then as well: the condition may come true on another thread without
        // anything being posted.
        if (!posted.wait_for(lock, 5ms, [&] { return !work.empty(); })) {
          continue;
        }
        next = std::move(work.front());
        work.pop_front();
      }
      next();
    }
    return true;
  }
};

// A command job that waits until the test lets it finish, so the test sees what is held meanwhile.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool entered = false;

  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class CommandThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread.post_to_main = [this](std::function<void()> work) { return loop.post(std::move(work)); };
  }
  void TearDown() override {
    // A failed test may leave a job waiting at its gate.
    first.release();
    second.release();
    // The last job's end comes through the loop; this fixture must outlive it.
    EXPECT_TRUE(loop.run_until([&] { return !thread.command_running; }));
    stop_command_thread(thread);
  }

  // A command whose job logs its start, replies through the main loop like a real reply route,
  // and returns; gate (optional) holds it between start and reply.
  void command(std::uint64_t id, const std::string& name, Gate* gate = nullptr) {
    run_in_order(thread, [this, id, name, gate] {
      start_command(thread, id, [this, id, name, gate] {
        {
          std::lock_guard lock(log_mutex);
          started.push_back(name);
        }
        if (gate != nullptr) {
          gate->pass();
        }
        thread.post_to_main([this, id, name] {
          deliver_reply(thread, id, [this, name] { seen.push_back("reply " + name); });
        });
      });
    });
  }

  FakeMainLoop loop;
  Gate first;
  Gate second;
  CommandThread thread;
  std::mutex log_mutex;
  std::vector<std::string> started;
  // What reached the page, in order; touched on the main thread only.
  std::vector<std::string> seen;
};

TEST_F(CommandThreadTest, CommandsRunOneAtATimeInArrivalOrder) {
  command(1, "a", &first);
  command(2, "b");
  command(3, "c");
  first.wait_entered();
  {
    std::lock_guard lock(log_mutex);
    EXPECT_EQ(started, std::vector<std::string>{"a"});
  }
  first.release();
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"reply a", "reply b", "reply c"}));
}

TEST_F(CommandThreadTest, RequestsEventsAndOtherRepliesWaitForTheRunningCommandsReply) {
  Gate& gate = first;
  command(1, "convert", &gate);
  gate.wait_entered();
  // A shell request, an event and the reply of an earlier, asynchronous call arrive meanwhile.
  run_in_order(thread, [&] { seen.push_back("show window"); });
  loop.post([&] { run_in_order(thread, [&] { seen.push_back("event"); }); });
  loop.post([&] { deliver_reply(thread, 7, [&] { seen.push_back("reply watch"); }); });
  ASSERT_TRUE(loop.run_until([&] {
    std::lock_guard lock(loop.mutex);
    return loop.work.empty();
  }));
  EXPECT_TRUE(seen.empty());
  gate.release();
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"reply convert", "show window", "event", "reply watch"}));
}

TEST_F(CommandThreadTest, AHeldStepThatStartsACommandHoldsTheStepsAfterIt) {
  command(1, "a", &first);
  command(2, "b", &second);
  run_in_order(thread, [&] { seen.push_back("close"); });
  first.release();
  ASSERT_TRUE(loop.run_until([&] {
    std::lock_guard lock(log_mutex);
    return started.size() == 2;
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"reply a"});
  second.release();
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"reply a", "reply b", "close"}));
}

TEST_F(CommandThreadTest, WithoutARunningCommandEverythingRunsAtOnce) {
  run_in_order(thread, [&] { seen.push_back("listen"); });
  deliver_reply(thread, 4, [&] { seen.push_back("reply watch"); });
  EXPECT_EQ(seen, (std::vector<std::string>{"listen", "reply watch"}));
}

TEST_F(CommandThreadTest, StoppingItWaitsForTheThreadToEnd) {
  std::atomic<int> ended = 0;
  run_in_order(thread, [&] { start_command(thread, 1, [&] { count_end_of_this_thread(ended); }); });
  ASSERT_TRUE(loop.run_until([&] { return !thread.command_running; }));
  stop_command_thread(thread);
  EXPECT_EQ(ended.load(), 1);
}

TEST_F(CommandThreadTest, NothingRunsAfterTheThreadIsStopped) {
  Gate& gate = first;
  command(1, "a", &gate);
  run_in_order(thread, [&] {
    seen.push_back("close");
    stop_command_thread(thread);
  });
  command(2, "b");
  gate.release();
  ASSERT_TRUE(loop.run_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"reply a", "close"}));
  EXPECT_EQ(started, std::vector<std::string>{"a"});
}

}  // namespace
