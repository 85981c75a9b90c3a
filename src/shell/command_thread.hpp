#pragma once

// The order in which the page sees its replies, its shell requests and the native events.
// Synchronous commands run one at a time, in arrival order, on a thread of their own, so that the
// window keeps painting while a conversion runs. Everything else that is to reach the page or be
// handled for it while one runs is held back and run, in arrival order, after that command has
// replied: the page sees the order it would see if the command had held the main thread.
// Every function here runs on the main thread; post_to_main may be called from any thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

struct CommandWorker;

struct CommandThread {
  // Queues work to the main thread, in the order given. Returns false once the main loop has
  // ended. Set before the first command.
  std::function<bool(std::function<void()>)> post_to_main;

  // Main-thread state.
  std::deque<std::function<void()>> held;
  bool command_running = false;
  std::uint64_t running_call = 0;
  bool draining = false;
  bool stopped = false;
  std::shared_ptr<CommandWorker> worker;
};

// Runs the step now when no command runs, else after the running command and every step held
// before this one.
void run_in_order(CommandThread& thread, std::function<void()> step);

// Hands a command to the command thread; until the job has returned, every other step is held.
// The job runs on the command thread; call_id names the call so its reply passes the hold.
void start_command(CommandThread& thread, std::uint64_t call_id, std::function<void()> job);

// Delivers a reply: at once when it answers the running command (which is what the held steps
// wait for), else in order like any other step.
void deliver_reply(CommandThread& thread, std::uint64_t call_id, std::function<void()> deliver);

// From now on no held or new step runs; waits for the command thread to finish the command it
// runs, if any, and to end. For the close of the window, after which nothing is to reach the page
// and no thread of the program is to run, and for tests, which make many threads.
void stop_command_thread(CommandThread& thread);
