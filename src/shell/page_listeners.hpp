#pragma once

// The event handlers that one window's page has registered with the shell. Main thread only: the
// page's requests add and remove registrations there, and an emitted event is checked there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_message.hpp"

struct PageListeners {
  std::vector<ListenRequest> registrations;
};

void add_listener(PageListeners& listeners, ListenRequest registration);
void remove_listener(PageListeners& listeners, std::uint64_t id);
// A new document has none of the old one's handlers.
void clear_listeners(PageListeners& listeners);

// Whether the page has a handler for the event with no window label or with the emitting window's.
bool page_listens(const PageListeners& listeners, std::string_view event,
                  std::string_view emitting_label);

// The statement that hands one PageEvent to the page's dispatcher: {event, windowLabel, payload}
// in this order, each written as JSON. Throws the JSON writer's error for a payload it cannot
// write.
std::string event_dispatch_statement(std::string_view event,
                                     const std::optional<std::string>& window_label,
                                     const nlohmann::json& payload);
