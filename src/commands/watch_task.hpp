#pragma once

// The command watch: a one-shot watch of the selected file. dispatch_command moves the whole call
// into this task and starts it on the task runtime; the task answers the call once, when the
// watch ends.

#include "command_call.hpp"
#include "task_runtime.hpp"

Task watch_task(CommandCall call);
