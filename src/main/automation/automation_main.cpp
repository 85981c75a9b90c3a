#include <cstdio>

#include "automation_hooks.hpp"
#include "start_application.hpp"

// The test build: the shipped program plus WebDriver automation and answered dialogs.
int main(int argc, char** argv) {
  auto hooks = automation_hooks(argc, argv);
  if (!hooks) {
    std::fprintf(stderr, "Error running the application: %s\n", hooks.error().c_str());
    return 2;
  }
  AppShell shell;
  shell.hooks = std::move(hooks).value();
  return start_application(shell);
}
