#include "command_call.hpp"

#include <exception>
#include <new>
#include <string>
#include <utility>

void reply_command(CommandCall& call, CommandReply reply) noexcept {
  // Moving the route out makes a second reply a no-op instead of a second answer to the page.
  auto route = std::exchange(call.reply_route, nullptr);
  if (!route) {
    return;
  }
  try {
    route(std::move(reply));
  } catch (...) {
    // The shell could not deliver the answer (out of memory while writing it, for example). The
    // route is spent either way, and nothing of the caller must be torn down by it.
  }
}

CommandError command_failure(std::string_view command, std::string_view reason) {
  std::string text = "command ";
  text += command;
  text += " failed: ";
  text += reason;
  return CommandError{std::move(text)};
}

CommandError exception_failure(std::string_view command) noexcept {
  try {
    std::string text = "command ";
    text += command;
    text += " failed: ";
    try {
      throw;
    } catch (const std::bad_alloc&) {
      text += "out of memory";
    } catch (const std::exception& e) {
      text += e.what();
    } catch (...) {
      text += "an unknown error";
    }
    return CommandError{std::move(text)};
  } catch (...) {
    // Building the text needed memory that is not there. This one is short enough to be held
    // without an allocation.
    return CommandError{"out of memory"};
  }
}
