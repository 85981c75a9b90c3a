#include "start_application.hpp"

#include <cstdio>

#include "app_configuration.hpp"
#include "command_table.hpp"
#include "executable_path.hpp"

int start_application(AppShell& shell) {
  // Before anything else, so that the path names the file this process runs from.
  determine_executable_path();
  register_command_handler(shell, dispatch_command);
  auto ran = run_event_loop(shell, compiled_app_settings());
  if (!ran) {
    std::fprintf(stderr, "Error running the application: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}

int start_application() {
  AppShell shell;
  return start_application(shell);
}
