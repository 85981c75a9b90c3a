#include "watch_task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "change_channel.hpp"
#include "command_table.hpp"
#include "file_change_event.hpp"
#include "file_kind.hpp"
#include "watch_callback.hpp"

namespace {

CommandError step_failure(std::string_view step, const std::string& error) {
  return CommandError{"watch: cannot " + std::string(step) + ": " + error};
}

bool names_regular_file(const std::string& path) {
  auto kind = query_file_kind(path);
  return kind && kind.value() == FileKind::kRegularFile;
}

// Watches the file until its first qualifying change and emits it. Everything it holds is
// released on the way out in this order: the watcher (asked to stop, never waited for), then
// the channel's receiving end, which discards a second kind and frees a send that waits for the
// slot. Declaring them in the opposite order makes every return release them so.
asio::awaitable<CommandReply> watch_file(const std::string& path, const CallingWindow* window,
                                         const WatcherStart& start) {
  auto channel = make_change_channel();
  if (!names_regular_file(path)) {
    co_return nullptr;
  }
  auto started = start(watch_callback(std::move(channel.sender)));
  if (!started) {
    co_return step_failure("start the file watcher", started.error());
  }
  FileWatcher watcher = std::move(started).value();
  if (auto configured = configure_watcher(watcher, WatcherConfig{.precise_events = true});
      !configured) {
    co_return step_failure("configure the file watcher", configured.error());
  }
  if (auto watched = watch_path(watcher, path); !watched) {
    co_return step_failure("watch " + path, watched.error());
  }

  // The watcher may end before any change (the kernel dropped its folder's watch, or its thread
  // ended): the channel then closes, and the watch is over without an event.
  std::optional<ChangeKind> kind = co_await receive_change(channel.receiver);
  if (!kind) {
    co_return nullptr;
  }
  if (window == nullptr) {
    co_return step_failure("emit fs-change", "the call has no window");
  }
  if (auto emitted = emit_file_change(*window, *kind); !emitted) {
    // No unwatch: stopping the watcher ends the watch.
    co_return step_failure("emit fs-change", emitted.error());
  }
  if (auto unwatched = unwatch_path(watcher, path); !unwatched) {
    co_return step_failure("stop watching " + path, unwatched.error());
  }
  co_return nullptr;
}

asio::awaitable<CommandReply> answer_watch(CommandCall& call, const WatcherStart& start) {
  // Decoded here, on the task's first run, so that even an argument failure is the task's answer.
  auto decoded = decode_argument(call, "path", ArgumentType::kPathString);
  if (!decoded) {
    co_return CommandError{decoded.error()};
  }
  // The task's own copy: it outlives the page's message.
  std::string path(std::get<std::string_view>(decoded.value()));
  std::shared_ptr<const CallingWindow> window = call.window;
  co_return co_await watch_file(path, window.get(), start);
}

}  // namespace

Task watch_task(CommandCall call, WatcherStart start) {
  CommandReply reply = nullptr;
  try {
    reply = co_await answer_watch(call, start);
  } catch (...) {
    reply = exception_failure("watch");
  }
  call.arguments = nullptr;
  reply_command(call, std::move(reply));
}

Task watch_task(CommandCall call) {
  return watch_task(std::move(call), start_watcher);
}
