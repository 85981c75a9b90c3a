#pragma once

// The event "fs-change", the one message the page receives unasked: the file it had selected was
// modified, renamed or removed. Runs on a task runtime thread; it hands the event over and never
// waits for the page.

#include <string_view>

#include <nlohmann/json.hpp>

#include "change_kind.hpp"
#include "command_call.hpp"
#include "result.hpp"

inline constexpr std::string_view kFileChangeEvent = "fs-change";

// The kind as the event's payload: "any" and "other" as strings, every other category as an
// object with one member named by the category, holding {"kind": ...} and, for a sub-kind with a
// mode, "mode" after it. dump() gives the compact text that the page receives:
// {"modify":{"kind":"rename","mode":"from"}}.
nlohmann::json change_kind_json(const ChangeKind& kind);

// Hands "fs-change" with the kind as its payload, and the window's label as the emitting window,
// to every window whose page listens for it. Succeeds also when no page listens; fails when the
// event cannot be handed to the window event loop (the program is closing).
Result<void> emit_file_change(const CallingWindow& window, const ChangeKind& kind);
