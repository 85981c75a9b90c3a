#pragma once

// What the test build adds to the shell: with "--automation" the web view can be driven through
// WebKit's WebDriver, and with "--dialog-answers=FILE" the dialogs are answered from FILE.

#include "app_shell.hpp"
#include "result.hpp"

Result<ShellHooks> automation_hooks(int argc, char** argv);
