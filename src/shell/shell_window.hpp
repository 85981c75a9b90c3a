#pragma once

// One window of the shell: its GTK window and web view, its icon, its showing with the page
// already painted, the files dropped on it, its close, and a new page when the page's process
// ends. The shell state owns each window until the event loop has ended. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_settings.hpp"
#include "command_call.hpp"
#include "first_view_cover.hpp"
#include "page_listeners.hpp"
#include "result.hpp"

struct ShellState;

struct ShellWindow {
  ShellState* state = nullptr;
  WindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PageListeners listeners;
  std::shared_ptr<const CallingWindow> calling;
  // The files of the drag now over the window, admitted to the preview only if they are dropped.
  std::vector<std::string> dragged_paths;
  // When the page's process last ended unasked, so that a page that cannot stay up is not
  // reloaded for ever.
  gint64 last_page_crash = 0;
  FirstViewCover cover;
};

// Makes a window from its settings, with its web view in the context loading the page origin,
// and adds it to the state's windows. It is shown at once only if its settings say so.
Result<void> make_window(ShellState& state, WebKitWebContext* context,
                         const WindowSettings& settings);

// Shows the window with the page's first view already on it; shown runs once it is shown.
void show_window_painted(ShellWindow& window, std::function<void()> shown);
