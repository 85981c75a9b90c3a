#include "shell_window.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "command_thread.hpp"
#include "local_file_filter.hpp"
#include "local_file_rules.hpp"
#include "native_events.hpp"
#include "page_scheme.hpp"
#include "script_message_handler.hpp"
#include "shell_state.hpp"

using nlohmann::json;

namespace {

template <class T>
using GPtr = std::unique_ptr<T, decltype(&g_free)>;

struct ShowingWindow {
  ShellWindow* window;
  std::function<void()> shown;
};

void on_first_view(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowingWindow> showing(static_cast<ShowingWindow*>(data));
  ShellWindow& window = *showing->window;
  // Without a picture of the page the window shows as it would have without one.
  raise_first_view_cover(
      window.cover, webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  gtk_widget_show(window.window);
  gtk_window_present(GTK_WINDOW(window.window));
  showing->shown();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts with none of the old one's handlers.
  if (event == WEBKIT_LOAD_COMMITTED) {
    clear_listeners(static_cast<ShellWindow*>(data)->listeners);
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    return;
  }
  // Without its process the window would stay blank until closed: load the page again, which
  // starts from its empty view.
  const gint64 now = g_get_monotonic_time();
  const bool again_at_once =
      window.last_page_crash != 0 && now - window.last_page_crash < 5'000'000;
  window.last_page_crash = now;
  // The picture of the old page would stand over the new one.
  drop_first_view_cover(window.cover);
  g_printerr("The page's process ended (%s)%s\n",
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory",
             again_at_once ? "" : "; loading the page again");
  if (!again_at_once) {
    webkit_web_view_reload(view);
  }
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer user_data) {
  auto& window = *static_cast<ShellWindow*>(user_data);
  gchar** list = gtk_selection_data_get_uris(data);
  if (list == nullptr) {
    return;
  }
  window.dragged_paths.clear();
  for (gchar** uri = list; *uri != nullptr; ++uri) {
    GPtr<char> path(g_filename_from_uri(*uri, nullptr, nullptr), g_free);
    if (path && g_utf8_validate(path.get(), -1, nullptr)) {
      window.dragged_paths.emplace_back(path.get());
    }
  }
  g_strfreev(list);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user_data) {
  auto& window = *static_cast<ShellWindow*>(user_data);
  admit_local_files(window.state->local_files, window.dragged_paths, [] {});
  window.dragged_paths.clear();
  // The web view goes on with the drop; the navigation it asks for is refused.
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  // A close waits for the running command's reply, like every other request of the window.
  run_in_order(state.commands, [&state] {
    stop_command_thread(state.commands);
    g_main_loop_quit(state.loop);
  });
  return TRUE;
}

std::string injected_script(const std::string& local_file_base, const std::string& label) {
  json shell = {{"localFileBase", local_file_base}, {"windowLabel", label}};
  return "window.__ORLIN_SHELL__ = " + shell.dump(-1, ' ', true) + ";";
}

void set_window_icon(GtkWindow* window, std::span<const std::uint8_t> icon) {
  if (icon.size() != std::size_t{kWindowIconSize} * kWindowIconSize * 4) {
    return;
  }
  GBytes* pixels = g_bytes_new_static(icon.data(), icon.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      pixels, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize, kWindowIconSize * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(pixels);
}

}  // namespace

Result<void> make_window(ShellState& state, WebKitWebContext* context,
                         const WindowSettings& settings) {
  auto window = std::make_unique<ShellWindow>();
  window->state = &state;
  window->settings = settings;
  std::string label = settings.label;
  window->calling = std::make_shared<CallingWindow>(
      CallingWindow{label, [&state, label](std::string_view event, const json& payload) {
                      return emit_from(state, label, event, payload);
                    }});

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      injected_script(kLocalFileBase, label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (auto registered = register_script_message_handler(content, *window); !registered) {
    g_object_unref(content);
    return registered;
  }

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", state.shell->hooks.controlled_by_automation, nullptr));
  g_object_unref(content);
  if (view_widget == nullptr) {
    return Failure{"cannot create the web view"};
  }
  window->view = WEBKIT_WEB_VIEW(view_widget);
  filter_local_files(state.local_files, webkit_web_view_get_user_content_manager(window->view));
  // The page origin is registered as local, so that the player may read a picked file's file:
  // address; without this the page's own module scripts would then be refused as cross-origin.
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(window->view),
                                                       TRUE);
  keep_on_page_origin(window->view);
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   window.get());
  g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data_received),
                   window.get());
  g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), window.get());

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = gtk_window;
  gtk_window_set_title(GTK_WINDOW(gtk_window), settings.title.c_str());
  // A window that cannot be resized takes the size its content asks for.
  gtk_widget_set_size_request(view_widget, settings.inner_width, settings.inner_height);
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), settings.inner_width, settings.inner_height);
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), settings.resizable);
  set_window_icon(GTK_WINDOW(gtk_window), state.settings->windowIcon);
  gtk_container_add(GTK_CONTAINER(gtk_window), view_widget);
  gtk_widget_show(view_widget);
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), &state);
  attach_first_view_cover(window->cover, gtk_window, view_widget);
  // Realized while hidden, the window gives the web view its size, so that the page lays out
  // at the window's size and can be rendered before the window is shown.
  gtk_widget_realize(gtk_window);

  if (state.shell->hooks.on_web_view_created) {
    state.shell->hooks.on_web_view_created(context, window->view, GTK_WINDOW(gtk_window));
  }
  webkit_web_view_load_uri(window->view, kPageRoot);
  if (settings.visible_when_created) {
    gtk_widget_show(gtk_window);
  }
  state.windows.push_back(std::move(window));
  return {};
}

// The page's first view is rendered while the window is hidden and stands over the web view
// until the view paints.
void show_window_painted(ShellWindow& window, std::function<void()> shown) {
  if (gtk_widget_get_visible(window.window)) {
    gtk_window_present(GTK_WINDOW(window.window));
    shown();
    return;
  }
  webkit_web_view_get_snapshot(window.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_first_view,
                               new ShowingWindow{&window, std::move(shown)});
}
