#include "app_shell.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_thread.hpp"
#include "data_folder.hpp"
#include "file_dialogs.hpp"
#include "first_view_cover.hpp"
#include "local_file_server.hpp"
#include "main_queue.hpp"
#include "page_listeners.hpp"
#include "page_serving.hpp"
#include "security_policy.hpp"

using nlohmann::json;

namespace {

// The page origin: a scheme of ours with one host, so that the origin is a tuple origin that the
// page's module scripts and its "'self'" share.
constexpr char kPageScheme[] = "orlin";
constexpr char kPageRoot[] = "orlin://app/";
constexpr char kMessageHandler[] = "orlin";

template <class T>
using GPtr = std::unique_ptr<T, decltype(&g_free)>;

// One page promise waiting for its answer. Kept on the main thread only, since the WebKit
// objects it holds may only be touched there.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

struct ShellState;

struct ShellWindow {
  ShellState* state = nullptr;
  WindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PageListeners listeners;
  std::shared_ptr<const CallingWindow> calling;
  // The files of the drag now over the window, made servable only if they are dropped.
  std::vector<std::string> dragged_paths;
  // When the page's process last ended unasked, so that a page that cannot stay up is not
  // reloaded for ever.
  gint64 last_page_crash = 0;
  FirstViewCover cover;
};

struct ShellState {
  AppShell* shell = nullptr;
  const AppSettings* settings = nullptr;
  MainQueue queue;
  CommandThread commands;
  LocalFileServer local_files;
  std::string security_policy;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  std::map<std::uint64_t, PendingReply> pending;
  std::uint64_t next_request = 1;
  GMainLoop* loop = nullptr;
};

// ---- Answers to the page ----

std::uint64_t remember_reply(ShellState& state, WebKitScriptMessageReply* reply,
                             JSCContext* context) {
  std::uint64_t id = state.next_request++;
  state.pending[id] =
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return id;
}

void answer_page(ShellState& state, std::uint64_t id, const CommandReply& reply) {
  auto found = state.pending.find(id);
  if (found == state.pending.end()) {
    return;
  }
  PendingReply pending = found->second;
  state.pending.erase(found);
  if (const auto* error = std::get_if<CommandError>(&reply)) {
    webkit_script_message_reply_return_error_message(pending.reply, error->text.c_str());
  } else {
    std::optional<std::string> text;
    try {
      text = std::get<json>(reply).dump(-1, ' ', true);
    } catch (const std::exception& e) {
      webkit_script_message_reply_return_error_message(
          pending.reply, (std::string("the reply cannot be written as JSON: ") + e.what()).c_str());
    }
    if (text) {
      JSCValue* value = jsc_value_new_from_json(pending.context, text->c_str());
      webkit_script_message_reply_return_value(pending.reply, value);
      g_object_unref(value);
    }
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// ---- Native events ----

std::optional<std::string> emit_from(ShellState& state, const std::string& emitting_label,
                                     std::string_view event, const json& payload) {
  if (!is_valid_event_name(event)) {
    return "cannot emit event \"" + std::string(event) + "\": not a valid event name";
  }
  if (main_queue_ended(state.queue)) {
    return std::string("cannot emit event ") + std::string(event) + ": the event loop has ended";
  }
  for (const auto& window : state.windows) {
    if (!page_listens(window->listeners, event, emitting_label)) {
      continue;
    }
    std::string statement;
    try {
      statement = event_dispatch_statement(event, emitting_label, payload);
    } catch (const std::exception& e) {
      return std::string("cannot write the payload of event ") + std::string(event) + ": " +
             e.what();
    }
    WebKitWebView* view = window->view;
    bool queued = post_to_main(state.queue, [&state, view, statement = std::move(statement)] {
      // In order with the page's requests: an event sent while a command runs reaches the page
      // after that command's reply.
      run_in_order(state.commands, [view, statement] {
        webkit_web_view_evaluate_javascript(view, statement.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      });
    });
    if (!queued) {
      return std::string("cannot emit event ") + std::string(event) + ": the event loop has ended";
    }
  }
  return std::nullopt;
}

// ---- Showing the window ----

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

// Shows the window with the page already on it: the page's first view is rendered while the
// window is hidden and stands over the web view until the view paints.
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

// ---- The page's requests ----

void make_servable(ShellState& state, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    make_file_servable(state.local_files, path);
  }
}

void answer_dialog(ShellState& state, std::uint64_t id, bool multiple,
                   Result<std::vector<std::string>> chosen) {
  if (!chosen) {
    answer_page(state, id, CommandError{chosen.error()});
    return;
  }
  make_servable(state, chosen.value());
  answer_page(state, id, dialog_reply(chosen.value(), multiple));
}

void start_page_command(ShellWindow& window, std::uint64_t id, CommandRequest request) {
  ShellState& state = *window.state;
  if (!state.shell->command_handler) {
    answer_page(state, id, CommandError{"command " + request.name + " not found"});
    return;
  }
  CommandCall call{std::move(request.name), std::move(request.arguments), window.calling, {}};
  call.reply_route = [&state, id](CommandReply reply) {
    post_to_main(state.queue, [&state, id, reply = std::move(reply)] {
      deliver_reply(state.commands, id, [&state, id, reply] { answer_page(state, id, reply); });
    });
  };
  auto handler = state.shell->command_handler;
  start_command(state.commands, id, [handler, call = std::move(call)]() mutable {
    std::string name = call.name;
    auto route = call.reply_route;
    try {
      handler(std::move(call));
    } catch (...) {
      // The handler answers its own failures; this is the last guard, so the page still hears.
      if (route) {
        CommandCall failed{name, {}, nullptr, route};
        reply_command(failed, exception_failure(name));
      }
    }
  });
}

void handle_page_message(ShellWindow& window, std::uint64_t id, const json& message) {
  ShellState& state = *window.state;
  auto decoded = decode_bridge_message(message);
  if (!decoded) {
    answer_page(state, id, CommandError{decoded.error()});
    return;
  }
  auto& request = decoded.value();
  if (auto* command = std::get_if<CommandRequest>(&request)) {
    start_page_command(window, id, std::move(*command));
  } else if (auto* open = std::get_if<OpenDialogRequest>(&request)) {
    bool multiple = open->multiple;
    if (state.shell->hooks.answer_open_dialog) {
      answer_dialog(state, id, multiple, state.shell->hooks.answer_open_dialog(*open));
    } else {
      show_open_dialog(GTK_WINDOW(window.window), *open,
                       [&state, id, multiple](Result<std::vector<std::string>> chosen) {
                         answer_dialog(state, id, multiple, std::move(chosen));
                       });
    }
  } else if (auto* save = std::get_if<SaveDialogRequest>(&request)) {
    if (state.shell->hooks.answer_save_dialog) {
      answer_dialog(state, id, false, state.shell->hooks.answer_save_dialog(*save));
    } else {
      show_save_dialog(GTK_WINDOW(window.window), *save,
                       [&state, id](Result<std::vector<std::string>> chosen) {
                         answer_dialog(state, id, false, std::move(chosen));
                       });
    }
  } else if (std::holds_alternative<ShowWindowRequest>(request)) {
    show_window_painted(window, [&state, id] { answer_page(state, id, json(nullptr)); });
  } else if (auto* listen = std::get_if<ListenRequest>(&request)) {
    add_listener(window.listeners, std::move(*listen));
    answer_page(state, id, json(nullptr));
  } else if (auto* unlisten = std::get_if<UnlistenRequest>(&request)) {
    remove_listener(window.listeners, unlisten->id);
    answer_page(state, id, json(nullptr));
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& window = *static_cast<ShellWindow*>(data);
  ShellState& state = *window.state;
  std::uint64_t id = remember_reply(state, reply, jsc_value_get_context(value));
  GPtr<char> text(jsc_value_to_json(value, 0), g_free);
  json message = text ? json::parse(text.get(), nullptr, false) : json(json::value_t::discarded);
  if (message.is_discarded()) {
    message = nullptr;
  }
  run_in_order(state.commands, [&window, id, message = std::move(message)] {
    handle_page_message(window, id, message);
  });
  return TRUE;
}

// ---- The page origin ----

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view address = uri ? uri : "";
  if (!address.starts_with(kPageRoot)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the page origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  PageResponse answer =
      serve_page_request(*state.settings->page_table, address, state.security_policy);
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The page is never navigated away: not by a dropped file, a link or a script.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  bool on_page_origin = uri != nullptr && std::string_view(uri).starts_with(kPageRoot);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !on_page_origin) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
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

// ---- Drops ----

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
  make_servable(*window.state, window.dragged_paths);
  window.dragged_paths.clear();
  // The web view goes on with the drop; the navigation it asks for is refused.
  return FALSE;
}

// ---- Building ----

std::string injected_script(const std::string& local_file_base, const std::string& label) {
  json shell = {{"localFileBase", local_file_base}, {"windowLabel", label}};
  return "window.__ORLIN_SHELL__ = " + shell.dump(-1, ' ', true) + ";";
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

Result<WebKitWebContext*> make_web_context(ShellState& state, const std::string& data_folder) {
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                      "base-cache-directory", data_folder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (context == nullptr) {
    return Failure{"cannot create the web view's context"};
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so that the page's module scripts load from the page origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, &state, nullptr);
  return context;
}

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
  WebKitUserScript* script =
      webkit_user_script_new(injected_script(local_file_base(state.local_files), label).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, nullptr)) {
    g_object_unref(content);
    return Failure{"cannot register the page's message handler"};
  }
  g_signal_connect(content, "script-message-with-reply-received::orlin",
                   G_CALLBACK(on_script_message), window.get());

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
      "is-controlled-by-automation", state.shell->hooks.controlled_by_automation, nullptr));
  g_object_unref(content);
  if (view_widget == nullptr) {
    return Failure{"cannot create the web view"};
  }
  window->view = WEBKIT_WEB_VIEW(view_widget);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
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
  const auto& icon = state.settings->windowIcon;
  if (icon.size() == std::size_t{kWindowIconSize} * kWindowIconSize * 4) {
    GBytes* pixels = g_bytes_new_static(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize, kWindowIconSize, kWindowIconSize * 4);
    gtk_window_set_icon(GTK_WINDOW(gtk_window), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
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

}  // namespace

void register_command_handler(AppShell& shell, std::function<void(CommandCall)> handler) {
  shell.command_handler = std::move(handler);
}

Result<void> run_event_loop(AppShell& shell, const AppSettings& settings) {
  if (settings.page_table == nullptr) {
    return Failure{"no page table"};
  }
  auto data_folder = prepare_data_folder(settings.identifier);
  if (!data_folder) {
    return Failure{data_folder.error()};
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure{"cannot open the display"};
  }
  // Never freed: the command thread, the task runtime's threads and their calling windows may
  // still hold it while the process ends.
  auto* state = new ShellState;
  state->shell = &shell;
  state->settings = &settings;
  state->commands.post_to_main = [state](std::function<void()> work) {
    return post_to_main(state->queue, std::move(work));
  };
  auto local_files = start_local_file_server();
  if (!local_files) {
    return Failure{local_files.error()};
  }
  state->local_files = std::move(local_files).value();
  state->security_policy = compose_security_policy(local_file_origin(state->local_files));

  // The web view plays media through playbin3: with GStreamer's default playbin a seek far into a
  // large file stalls more often, the player waiting for data that has all arrived. The web
  // process, which plays the media, inherits this when it starts. A choice already made in the
  // environment stands.
  g_setenv("WEBKIT_GST_USE_PLAYBIN3", "1", FALSE);
  auto context = make_web_context(*state, data_folder.value());
  if (!context) {
    return Failure{context.error()};
  }
  for (const auto& window : settings.windows) {
    auto made = make_window(*state, context.value(), window);
    if (!made) {
      return made;
    }
  }
  state->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(state->loop);
  end_main_queue(state->queue);
  for (const auto& window : state->windows) {
    gtk_widget_destroy(window->window);
  }
  return {};
}
