#pragma once

// The window shell: the application's one window with its web view, the page origin, the bridge
// between the page and the command handler, native events, dialogs and drops. Everything here
// runs on the main thread; the command handler runs on the command thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "app_settings.hpp"
#include "bridge_message.hpp"
#include "command_call.hpp"
#include "result.hpp"

// What a test build of the program changes; the shipped program leaves every member empty.
struct ShellHooks {
  // Makes the web view with "is-controlled-by-automation" set.
  bool controlled_by_automation = false;
  std::function<void(WebKitWebContext*, WebKitWebView*, GtkWindow*)> on_web_view_created;
  // Answer the dialogs in place of showing them; the paths answered are admitted to the preview
  // as picked ones are. An empty list stands for a cancelled dialog.
  std::function<Result<std::vector<std::string>>(const OpenDialogRequest&)> answer_open_dialog;
  std::function<Result<std::vector<std::string>>(const SaveDialogRequest&)> answer_save_dialog;
};

// The application builder.
struct AppShell {
  std::function<void(CommandCall)> command_handler;
  ShellHooks hooks;
};

// Installs the only handler of the page's commands.
void register_command_handler(AppShell& shell, std::function<void(CommandCall)> handler);

// Builds the application from the settings (data folder, hidden window, web view on the page
// origin) and runs the event loop until the window is closed. A failure means that building
// failed and no window was shown.
Result<void> run_event_loop(AppShell& shell, const AppSettings& settings);
