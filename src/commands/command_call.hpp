#pragma once

// One call from the page and its one answer. The shell creates a CommandCall and moves it into
// dispatch_command; from then on exactly one party owns it, and it is answered exactly once.
// The calling window and the reply route are callables, so the commands never include the shell
// and tests hand in recorders.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

// A failure text, sent to the page as a JSON string.
struct CommandError {
  std::string text;
};

// Success with one JSON value, or failure with a CommandError.
using CommandReply = std::variant<nlohmann::json, CommandError>;

// The window whose page sent a call, as the commands see it. Shared by the call and the tasks
// that outlive the handler's view of it; its callables may be used from any thread.
struct CallingWindow {
  std::string label;
  // Hands an event to every window whose page listens for its name (with no window label or with
  // this window's label). Succeeds also when no page listens; fails once the event loop has ended.
  std::function<std::optional<std::string>(std::string_view event, const nlohmann::json& payload)>
      emit_event;
};

struct CommandCall {
  std::string name;
  // Always an object for calls from the page; its keys are unique and kept in ascending order.
  nlohmann::json arguments;
  std::shared_ptr<const CallingWindow> window;
  // Delivers the reply to the page's waiting call. Callable from any thread, exactly once.
  std::function<void(CommandReply)> reply_route;
};

// Answers the call through its reply route; a second reply of the same call is ignored. A route
// that fails while delivering has used up the call, so its exception stops here.
void reply_command(CommandCall& call, CommandReply reply) noexcept;

// A run-time failure reply: "command convert failed: " and the reason.
CommandError command_failure(std::string_view command, std::string_view reason);

// The failure reply for the exception being handled, which a command let out: "command convert
// failed: out of memory". Call it only inside a catch handler; it never throws itself.
CommandError exception_failure(std::string_view command) noexcept;

// Runs a command body and turns any exception it lets out into a failure reply, so that nothing
// is thrown past the handler.
template <class Body>
CommandReply run_guarded(std::string_view command, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return exception_failure(command);
  }
}
