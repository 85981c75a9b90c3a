#pragma once

// The task runtime: a pool of worker threads that runs C++20 coroutines. It starts at the first
// spawn_task and lives until the process ends; its threads are never joined, so closing the window
// ends the process even while tasks are suspended. spawn_task may be called from any thread.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

using Task = asio::awaitable<void>;

// Starts the task on the runtime; nothing waits for it, joins it or cancels it.
void spawn_task(Task task);

// The runtime's pool, started on first use; for code that needs its executor.
asio::thread_pool& task_pool();
