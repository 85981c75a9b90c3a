#include "command_call.hpp"

#include <utility>

void reply_command(CommandCall& call, CommandReply reply) {
  // Moving the route out makes a second reply a no-op instead of a second answer to the page.
  auto route = std::exchange(call.reply_route, nullptr);
  if (route) {
    route(std::move(reply));
  }
}
