#include "command_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

struct CommandWorker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
};

namespace {

void run_worker(const std::shared_ptr<CommandWorker>& worker) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(worker->mutex);
      worker->wake.wait(lock, [&] { return worker->stopping || !worker->jobs.empty(); });
      if (worker->jobs.empty()) {
        return;
      }
      job = std::move(worker->jobs.front());
      worker->jobs.pop_front();
    }
    job();
  }
}

// Runs held steps until one of them starts a command or none is left. A step that itself calls
// run_in_order only appends; this loop picks it up.
void drain(CommandThread& thread) {
  if (thread.draining) {
    return;
  }
  thread.draining = true;
  while (!thread.command_running && !thread.stopped && !thread.held.empty()) {
    auto step = std::move(thread.held.front());
    thread.held.pop_front();
    step();
  }
  thread.draining = false;
}

void finish_command(CommandThread& thread) {
  thread.command_running = false;
  thread.running_call = 0;
  drain(thread);
}

}  // namespace

void run_in_order(CommandThread& thread, std::function<void()> step) {
  thread.held.push_back(std::move(step));
  drain(thread);
}

void start_command(CommandThread& thread, std::uint64_t call_id, std::function<void()> job) {
  if (!thread.worker) {
    thread.worker = std::make_shared<CommandWorker>();
    thread.worker->thread = std::thread([worker = thread.worker] { run_worker(worker); });
  }
  thread.command_running = true;
  thread.running_call = call_id;
  auto post = thread.post_to_main;
  auto run = [&thread, post, job = std::move(job)] {
    job();
    // The job's reply was posted before this, so the page has its answer before the held steps.
    post([&thread] { finish_command(thread); });
  };
  {
    std::lock_guard lock(thread.worker->mutex);
    thread.worker->jobs.push_back(std::move(run));
  }
  thread.worker->wake.notify_one();
}

void deliver_reply(CommandThread& thread, std::uint64_t call_id, std::function<void()> deliver) {
  if (thread.command_running && thread.running_call == call_id) {
    deliver();
    return;
  }
  run_in_order(thread, std::move(deliver));
}

void stop_command_thread(CommandThread& thread) {
  thread.stopped = true;
  thread.held.clear();
  if (!thread.worker) {
    return;
  }
  {
    std::lock_guard lock(thread.worker->mutex);
    thread.worker->stopping = true;
  }
  thread.worker->wake.notify_one();
  // Nothing of the program may run on it once the event loop has returned and the process ends.
  if (thread.worker->thread.joinable()) {
    thread.worker->thread.join();
  }
}
