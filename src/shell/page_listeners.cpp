/*
 * Keeps a page's registrations in a plain vector and answers, by a linear scan, whether any of
 * them matches an emitted event; event_dispatch_statement writes the script that emit_from runs in
 * each page that matches.
 */
#include "page_listeners.hpp"

#include <algorithm>
#include <utility>

// Appends with no check, so a second registration with the same id or the same event is kept
// beside the first.
void add_listener(PageListeners& listeners, ListenRequest registration) {
  listeners.registrations.push_back(std::move(registration));
}

// Drops every registration with this id; an id that is not there changes nothing.
void remove_listener(PageListeners& listeners, std::uint64_t id) {
  std::erase_if(listeners.registrations, [id](const ListenRequest& r) { return r.id == id; });
}

void clear_listeners(PageListeners& listeners) {
  listeners.registrations.clear();
}

bool page_listens(const PageListeners& listeners, std::string_view event,
                  std::string_view emitting_label) {
  return std::any_of(
      listeners.registrations.begin(), listeners.registrations.end(), [&](const ListenRequest& r) {
        // A registration with no window label matches every emitter; one with a label matches only
        // an emitter with that exact label.
        return r.event == event && (!r.window_label || *r.window_label == emitting_label);
      });
}

std::string event_dispatch_statement(std::string_view event,
                                     const std::optional<std::string>& window_label,
                                     const nlohmann::json& payload) {
  // ordered_json keeps insertion order, which is what puts event, windowLabel and payload in that
  // order in the statement.
  nlohmann::ordered_json page_event;
  page_event["event"] = event;
  page_event["windowLabel"] = window_label ? nlohmann::ordered_json(*window_label) : nullptr;
  page_event["payload"] = payload;
  // ASCII only, so that no character of the payload can end the statement early.
  return "window.__ORLIN_SHELL__.dispatchEvent(" + page_event.dump(-1, ' ', true) + ");";
}
