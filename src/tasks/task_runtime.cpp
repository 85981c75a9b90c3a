#include "task_runtime.hpp"

#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace {

struct Runtime {
  std::mutex mutex;
  asio::thread_pool* pool = nullptr;
};

Runtime& runtime() {
  static auto* made = new Runtime;
  return *made;
}

}  // namespace

asio::thread_pool& task_pool() {
  Runtime& state = runtime();
  std::lock_guard lock(state.mutex);
  // Never destroyed: destroying a pool destroys the tasks suspended in it, and those hold
  // channels and calls that other threads may still reach while the process ends.
  if (state.pool == nullptr) {
    state.pool = new asio::thread_pool(4);
  }
  return *state.pool;
}

void spawn_task(Task task) {
  // A task answers its own failures, so nothing is left to do with its outcome here.
  asio::co_spawn(task_pool(), std::move(task), asio::detached);
}

void end_task_runtime() {
  asio::thread_pool* pool = nullptr;
  {
    Runtime& state = runtime();
    std::lock_guard lock(state.mutex);
    pool = state.pool;
  }
  if (pool != nullptr) {
    pool->stop();
    pool->join();
  }
}
