#include "file_change_event.hpp"

#include <exception>
#include <string>

Result<void> emit_file_change(const CallingWindow& window, const ChangeKind& kind) {
  if (!window.emit_event) {
    return Failure{"window " + window.label + " takes no events"};
  }
  try {
    auto failure = window.emit_event(kFileChangeEvent, change_kind_json(kind));
    if (failure) {
      return Failure{*failure};
    }
  } catch (const std::exception& e) {
    // Writing the payload or the dispatch statement ran out of memory.
    return Failure{e.what()};
  }
  return {};
}
