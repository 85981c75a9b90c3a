#pragma once

// The task runtime: a pool of worker threads that runs C++20 coroutines. It starts at the first
// spawn_task and runs until end_task_runtime; tasks still suspended then are left as they are, so
// closing the window ends the process even while watches wait. spawn_task may be called from any
// thread.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

using Task = asio::awaitable<void>;

// Starts the task on the runtime; nothing waits for it, joins it or cancels it.
void spawn_task(Task task);

// The runtime's pool, started on first use; for code that needs its executor.
asio::thread_pool& task_pool();

// For the end of the process: no task runs or resumes from now on. Waits for the work that the
// pool's threads are doing to return and for the threads to end. Call it once nothing that is
// still to run hands the pool work it must finish, and from no thread of the pool.
void end_task_runtime();
