/*
 * Answers each message a window's page posts to the "orlin" handler. A new message first gets a
 * number and held references to its reply and JS context. It is then parsed as JSON and queued to
 * run in order behind the command thread. Handling decodes it and dispatches by request kind.
 * Commands run on the command thread, and their replies come back through the main queue. Dialog
 * results are admitted to the local file filter before the page hears them. Show, listen and
 * unlisten are answered here. answer_page settles each number once and drops its references.
 */
#include "script_message_handler.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_message.hpp"
#include "command_call.hpp"
#include "command_thread.hpp"
#include "file_dialogs.hpp"
#include "local_file_filter.hpp"
#include "main_queue.hpp"
#include "page_listeners.hpp"
#include "shell_state.hpp"
#include "shell_window.hpp"

using nlohmann::json;

namespace {

// The signal detail "orlin" in register_script_message_handler must match this name.
constexpr char kMessageHandler[] = "orlin";

template <class T>
using GPtr = std::unique_ptr<T, decltype(&g_free)>;

// Numbers start at 1 and only grow. The two references taken here are released only in
// answer_page, so a number never answered keeps them.
std::uint64_t remember_reply(PendingReplies& replies, WebKitScriptMessageReply* reply,
                             JSCContext* context) {
  std::uint64_t id = replies.next_id++;
  replies.waiting[id] =
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return id;
}

// An unknown number is ignored, so a second answer for the same request does nothing. The entry is
// copied before erase, which destroys it.
void answer_page(ShellState& state, std::uint64_t id, const CommandReply& reply) {
  auto found = state.replies.waiting.find(id);
  if (found == state.replies.waiting.end()) {
    return;
  }
  PendingReply pending = found->second;
  state.replies.waiting.erase(found);
  if (const auto* error = std::get_if<CommandError>(&reply)) {
    webkit_script_message_reply_return_error_message(pending.reply, error->text.c_str());
  } else {
    std::optional<std::string> text;
    try {
      // Compact, with ensure_ascii set. dump throws if a string holds invalid UTF-8, which becomes
      // an error message for the page.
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
  // Released on both the error and the value path.
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void answer_dialog(ShellState& state, std::uint64_t id, bool multiple,
                   Result<std::vector<std::string>> chosen) {
  if (!chosen) {
    answer_page(state, id, CommandError{chosen.error()});
    return;
  }
  // The page may show a path it is handed at once, so the list that admits it comes first.
  auto paths = std::move(chosen).value();
  // paths is captured by value because the callback may run after this function returns.
  admit_local_files(state.local_files, paths, [&state, id, multiple, paths] {
    answer_page(state, id, dialog_reply(paths, multiple));
  });
}

// A command with no handler registered is answered at once as not found.
void start_page_command(ShellWindow& window, std::uint64_t id, CommandRequest request) {
  ShellState& state = *window.state;
  if (!state.shell->command_handler) {
    answer_page(state, id, CommandError{"command " + request.name + " not found"});
    return;
  }
  CommandCall call{std::move(request.name), std::move(request.arguments), window.calling, {}};
  // The route may be called from any thread. It posts to the main queue, and deliver_reply then
  // answers the page under the same number.
  call.reply_route = [&state, id](CommandReply reply) {
    post_to_main(state.queue, [&state, id, reply = std::move(reply)] {
      deliver_reply(state.commands, id, [&state, id, reply] { answer_page(state, id, reply); });
    });
  };
  auto handler = state.shell->command_handler;
  start_command(state.commands, id, [handler, call = std::move(call)]() mutable {
    // The name and route are copied before call is moved into the handler, so the catch below can
    // still reply.
    std::string name = call.name;
    auto route = call.reply_route;
    try {
      handler(std::move(call));
    } catch (...) {
      // The handler answers its own failures; this is the last guard, so the page still hears.
      if (route) {
        // This call has no calling window; it exists only to carry the route.
        CommandCall failed{name, {}, nullptr, route};
        reply_command(failed, exception_failure(name));
      }
    }
  });
}

// A message that fails to decode is answered with the decoder's error.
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
    // When the open hook is set, it answers in place of the GTK dialog, synchronously.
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
      // A save dialog always yields a single path, so multiple is false.
      answer_dialog(state, id, false, state.shell->hooks.answer_save_dialog(*save));
    } else {
      show_save_dialog(GTK_WINDOW(window.window), *save,
                       [&state, id](Result<std::vector<std::string>> chosen) {
                         answer_dialog(state, id, false, std::move(chosen));
                       });
    }
  } else if (std::holds_alternative<ShowWindowRequest>(request)) {
    // This is answered with null only once the window shows its painted first view.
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
  std::uint64_t id = remember_reply(state.replies, reply, jsc_value_get_context(value));
  GPtr<char> text(jsc_value_to_json(value, 0), g_free);
  // Text that is missing or unparsable becomes JSON null. The message is still handled, so its
  // number still gets an answer.
  json message = text ? json::parse(text.get(), nullptr, false) : json(json::value_t::discarded);
  if (message.is_discarded()) {
    message = nullptr;
  }
  run_in_order(state.commands, [&window, id, message = std::move(message)] {
    handle_page_message(window, id, message);
  });
  // TRUE tells WebKit that the reply will be given through the held reference.
  return TRUE;
}

}  // namespace

Result<void> register_script_message_handler(WebKitUserContentManager* content,
                                             ShellWindow& window) {
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageHandler, nullptr)) {
    return Failure{"cannot register the page's message handler"};
  }
  // The window's address is the signal data, so the window must outlive the content manager.
  g_signal_connect(content, "script-message-with-reply-received::orlin",
                   G_CALLBACK(on_script_message), &window);
  return {};
}
