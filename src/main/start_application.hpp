#pragma once

// The program's entry once the run-time start-up is done: the command handler, the compiled-in
// settings and the event loop. Returns the process's exit status: 0 when the window was closed,
// non-zero after "Error running the application: ..." on standard error when start-up failed.

#include "app_shell.hpp"

int start_application();

// The same with a builder that a test build of the program has prepared.
int start_application(AppShell& shell);
