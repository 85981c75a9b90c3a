#pragma once

// The running shell's state: its settings, the main queue and the command thread, the rules of
// the preview's file access, its windows and the page's promises waiting for answers.
// run_event_loop makes it once and never frees it: the watch tasks left suspended when the program
// ends still hold reply routes and calling windows that point to it, and so do the signal handlers
// of the web view's objects. Main thread only, but for the main queue, to which any thread may
// post.

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "app_settings.hpp"
#include "app_shell.hpp"
#include "command_thread.hpp"
#include "local_file_filter.hpp"
#include "main_queue.hpp"
#include "script_message_handler.hpp"
#include "shell_window.hpp"

struct ShellState {
  AppShell* shell = nullptr;
  const AppSettings* settings = nullptr;
  MainQueue queue;
  CommandThread commands;
  LocalFileFilter local_files;
  std::string security_policy;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  PendingReplies replies;
  GMainLoop* loop = nullptr;
  // Why the event loop was ended without the window being closed, if it was.
  std::string failure;
};
