#include "watch_callback.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

void write_diagnostic(const std::string& description) noexcept {
  try {
    std::string line = "Path watch error: " + description + "\n";
    // One write, so that the lines of watches on other threads do not interleave. A standard
    // error that is closed or failing is no reason to disturb the watch.
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // No memory for the line: the diagnostic is lost, nothing else.
  }
}

}  // namespace

void on_watch_event(ChangeSender& sender, WatchReport report) noexcept {
  if (const auto* failure = std::get_if<WatchFailure>(&report)) {
    write_diagnostic(failure->description);
    return;
  }
  const auto& kind = std::get<WatchChange>(report).kind;
  if (std::holds_alternative<ModifyChange>(kind) || std::holds_alternative<RemoveChange>(kind)) {
    try {
      // Closed means the watch task has ended; the kind is dropped.
      (void)send_change(sender, kind);
    } catch (...) {
      // Out of memory while waiting for the slot: this kind is lost, the watch goes on.
    }
  }
}

WatchCallback watch_callback(ChangeSender sender) {
  // A function object must be copyable, the sending end is not.
  auto held = std::make_shared<ChangeSender>(std::move(sender));
  return [held](WatchReport report) { on_watch_event(*held, std::move(report)); };
}
