/*
 * Tests the one-slot change channel. Receives run as tasks on the runtime and report through
 * futures, while sends block on the test thread or on std::async threads. The tests check that a
 * kind arrives in order, that a second send waits for the slot and that releasing either end
 * closes the channel as documented. They also check that a blocked send ends when the receiver
 * goes away.
 */
#include "change_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>

#include "file_change_event.hpp"
#include "task_runtime.hpp"

namespace {

using namespace std::chrono_literals;

// The most any expected event is waited for; past it the check fails instead of hanging.
constexpr auto kBound = 10s;
// How long a send is given to show that it does not return: it blocks, so any wait is too short
// to prove more than that it had not returned yet.
constexpr auto kBlockedFor = 100ms;

const ChangeKind kModified = ModifyChange{};
const ChangeKind kRemoved = RemoveChange{};

// Renders a received kind as its JSON text, or "closed" when the receive returned none.
std::string text(const std::optional<ChangeKind>& kind) {
  return kind ? change_kind_json(*kind).dump() : "closed";
}

// Receives once in a task on the runtime.
std::future<std::string> receive_in_task(ChangeReceiver& receiver) {
  auto received = std::make_shared<std::promise<std::string>>();
  auto future = received->get_future();
  // The coroutine lambda has no captures and takes its inputs as parameters, which are stored in
  // the coroutine frame. The receiver is taken by reference and must outlive the task.
  spawn_task([](ChangeReceiver& from, std::shared_ptr<std::promise<std::string>> to) -> Task {
    to->set_value(text(co_await receive_change(from)));
  }(receiver, received));
  return future;
}

std::string wait(std::future<std::string>& future) {
  // "<no answer>" lets a comparison fail instead of the test waiting forever.
  return future.wait_for(kBound) == std::future_status::ready ? future.get() : "<no answer>";
}

TEST(ChangeChannel, AKindSentIsReceivedAndAWaitingReceiveHoldsNoThread) {
  // More waiting receivers than the runtime has threads, and the runtime still runs other work.
  std::vector<ChangeChannel> channels;
  std::vector<std::future<std::string>> received;
  // 16 receivers each park a task. The posted job still running shows that none of them holds a
  // runtime thread.
  for (int i = 0; i < 16; ++i) {
    channels.push_back(make_change_channel());
  }
  for (auto& channel : channels) {
    received.push_back(receive_in_task(channel.receiver));
  }
  std::promise<void> ran;
  asio::post(task_pool(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kBound), std::future_status::ready);

  // Even channels carry a modify, odd ones a remove, so a crossed delivery would show.
  for (std::size_t i = 0; i < channels.size(); ++i) {
    EXPECT_EQ(send_change(channels[i].sender, i % 2 == 0 ? kModified : kRemoved),
              SendOutcome::kSent);
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    EXPECT_EQ(wait(received[i]),
              i % 2 == 0 ? R"({"modify":{"kind":"any"}})" : R"({"remove":{"kind":"any"}})");
  }
}

TEST(ChangeChannel, ASendWaitsWhileTheSlotIsFull) {
  auto channel = make_change_channel();
  EXPECT_EQ(send_change(channel.sender, kModified), SendOutcome::kSent);
  auto second =
      std::async(std::launch::async, [&] { return send_change(channel.sender, kRemoved); });
  // The slot still holds kModified, so the second send must be blocked.
  EXPECT_EQ(second.wait_for(kBlockedFor), std::future_status::timeout);

  auto first = receive_in_task(channel.receiver);
  EXPECT_EQ(wait(first), R"({"modify":{"kind":"any"}})");
  ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(second.get(), SendOutcome::kSent);
  auto next = receive_in_task(channel.receiver);
  EXPECT_EQ(wait(next), R"({"remove":{"kind":"any"}})");
}

TEST(ChangeChannel, ReleasingTheReceiverEndsAWaitingSendAndRefusesLaterOnes) {
  auto channel = make_change_channel();
  // Held in a unique_ptr so that it can be released while a send is waiting.
  auto receiver = std::make_unique<ChangeReceiver>(std::move(channel.receiver));
  EXPECT_EQ(send_change(channel.sender, kModified), SendOutcome::kSent);
  auto waiting =
      std::async(std::launch::async, [&] { return send_change(channel.sender, kRemoved); });
  EXPECT_EQ(waiting.wait_for(kBlockedFor), std::future_status::timeout);
  receiver.reset();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiting.get(), SendOutcome::kClosed);
  // After the release, even a send into the now empty slot is refused.
  EXPECT_EQ(send_change(channel.sender, kModified), SendOutcome::kClosed);
}

TEST(ChangeChannel, ReleasingTheSenderClosesTheChannelAfterWhatIsQueued) {
  {
    auto channel = make_change_channel();
    { ChangeSender released(std::move(channel.sender)); }
    auto received = receive_in_task(channel.receiver);
    EXPECT_EQ(wait(received), "closed");
    auto again = receive_in_task(channel.receiver);
    EXPECT_EQ(wait(again), "closed");
  }
  {
    // With a kind in the slot, the release waits until the receiver has taken it.
    auto channel = make_change_channel();
    EXPECT_EQ(send_change(channel.sender, kRemoved), SendOutcome::kSent);
    // The release blocks until the receiver takes the kind, so it runs on another thread that owns
    // the moved sender.
    auto release = std::async(std::launch::async, [sender = std::move(channel.sender)]() mutable {
      ChangeSender released(std::move(sender));
    });
    auto first = receive_in_task(channel.receiver);
    EXPECT_EQ(wait(first), R"({"remove":{"kind":"any"}})");
    auto second = receive_in_task(channel.receiver);
    EXPECT_EQ(wait(second), "closed");
    EXPECT_EQ(release.wait_for(kBound), std::future_status::ready);
  }
  {
    // A receiver that goes away first does not hold up the sender's release.
    auto channel = make_change_channel();
    EXPECT_EQ(send_change(channel.sender, kRemoved), SendOutcome::kSent);
    { ChangeReceiver released(std::move(channel.receiver)); }
  }
}

}  // namespace
