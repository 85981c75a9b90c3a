#pragma once

// The shell's native events: an event that a window emits reaches the page of every window that
// listens for its name. Callable from any thread; the listeners are checked on the main thread,
// where the page's requests change them.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct ShellState;

// Queues the event for the pages that listen for it with no window label or with the emitting
// window's label, and returns at once; none listening is no failure. Fails, delivering nothing,
// for an invalid event name, a payload that cannot be written as JSON, or once the event loop
// has ended.
std::optional<std::string> emit_from(ShellState& state, const std::string& emitting_label,
                                     std::string_view event, const nlohmann::json& payload);
