#include "watch_task.hpp"

Task watch_task(CommandCall call) {
  reply_command(call, CommandError{"watch: not built yet"});
  co_return;
}
