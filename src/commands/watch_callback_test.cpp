#include "watch_callback.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "file_change_event.hpp"
#include "task_runtime.hpp"

namespace {

using namespace std::chrono_literals;

// Hands one report to a fresh channel's callback, releases the callback and returns what the
// receiver then gets first: the kind that was sent, or "closed" when nothing was.
std::string first_received(WatchReport report) {
  auto channel = make_change_channel();
  auto callback = watch_callback(std::move(channel.sender));
  // A sent kind fills the slot, and releasing the sender then waits for the receiver: so the
  // callback runs and is released on a thread of its own, as on the watcher's.
  auto watcher_thread = std::async(std::launch::async, [&callback, &report] {
    callback(std::move(report));
    callback = nullptr;
  });
  auto received = std::make_shared<std::promise<std::string>>();
  auto future = received->get_future();
  spawn_task([](ChangeReceiver& from, std::shared_ptr<std::promise<std::string>> to) -> Task {
    auto kind = co_await receive_change(from);
    to->set_value(kind ? change_kind_json(*kind).dump() : "closed");
  }(channel.receiver, received));
  if (future.wait_for(10s) != std::future_status::ready) {
    return "<no answer>";
  }
  watcher_thread.get();
  return future.get();
}

TEST(OnWatchEvent, SendsModificationsAndRemovalsOnly) {
  const struct {
    ChangeKind kind;
    std::string received;
  } cases[] = {
      {ModifyChange{}, R"({"modify":{"kind":"any"}})"},
      {ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kFrom},
       R"({"modify":{"kind":"rename","mode":"from"}})"},
      {ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kTo},
       R"({"modify":{"kind":"rename","mode":"to"}})"},
      {ModifyChange{.kind = ModifyKind::kMetadata, .metadata = MetadataChange::kWriteTime},
       R"({"modify":{"kind":"metadata","mode":"write-time"}})"},
      {RemoveChange{}, R"({"remove":{"kind":"any"}})"},
      {RemoveChange{RemoveKind::kFolder}, R"({"remove":{"kind":"folder"}})"},
      {CreateChange{}, "closed"},
      {CreateChange{CreateKind::kFile}, "closed"},
      {AccessChange{AccessKind::kRead}, "closed"},
      {AccessChange{AccessKind::kClose, AccessMode::kWrite}, "closed"},
      {AnyChange{}, "closed"},
      {OtherChange{}, "closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_received(WatchChange{c.kind, {"/videos/clip.mp4"}}), c.received)
        << change_kind_json(c.kind).dump();
  }
}

TEST(OnWatchEvent, AFailureIsOneLineOnStandardErrorAndSendsNothing) {
  testing::internal::CaptureStderr();
  auto received = first_received(WatchFailure{"changes were lost while watching /v/a b.mp4"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Path watch error: changes were lost while watching /v/a b.mp4\n");
  EXPECT_EQ(received, "closed");

  // Without a standard error the report changes nothing that can be seen.
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  close(STDERR_FILENO);
  received = first_received(WatchFailure{"read inotify: Input/output error"});
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(received, "closed");
}

}  // namespace
