#include "task_runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

asio::thread_pool& task_pool() {
  // Never destroyed: a pool destroyed at exit would join its threads and destroy suspended tasks
  // while the rest of the program is already going away.
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

void spawn_task(Task task) {
  // A task answers its own failures, so nothing is left to do with its outcome here.
  asio::co_spawn(task_pool(), std::move(task), asio::detached);
}
