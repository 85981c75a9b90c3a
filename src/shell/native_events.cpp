#include "native_events.hpp"

#include <webkit2/webkit2.h>

#include <exception>
#include <utility>

#include "bridge_message.hpp"
#include "command_thread.hpp"
#include "main_queue.hpp"
#include "page_listeners.hpp"
#include "shell_state.hpp"

std::optional<std::string> emit_from(ShellState& state, const std::string& emitting_label,
                                     std::string_view event, const nlohmann::json& payload) {
  if (!is_valid_event_name(event)) {
    return "cannot emit event \"" + std::string(event) + "\": not a valid event name";
  }
  const std::string loop_ended =
      std::string("cannot emit event ") + std::string(event) + ": the event loop has ended";
  if (main_queue_ended(state.queue)) {
    return loop_ended;
  }
  // Written here, where the emitter can still hear that it cannot be; every page that listens
  // gets the same statement.
  std::string statement;
  try {
    statement = event_dispatch_statement(event, emitting_label, payload);
  } catch (const std::exception& e) {
    return std::string("cannot write the payload of event ") + std::string(event) + ": " + e.what();
  }
  bool queued = post_to_main(state.queue, [&state, name = std::string(event), emitting_label,
                                           statement = std::move(statement)] {
    // The windows and their listeners are the main thread's: the page's requests change them
    // there, so they are read there too.
    for (const auto& window : state.windows) {
      if (!page_listens(window->listeners, name, emitting_label)) {
        continue;
      }
      WebKitWebView* view = window->view;
      // In order with the page's requests: an event sent while a command runs reaches the page
      // after that command's reply.
      run_in_order(state.commands, [view, statement] {
        webkit_web_view_evaluate_javascript(view, statement.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
      });
    }
  });
  if (!queued) {
    return loop_ended;
  }
  return std::nullopt;
}
