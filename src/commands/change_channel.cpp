#include "change_channel.hpp"

#include <atomic>
#include <future>
#include <tuple>
#include <utility>

#include <asio/error_code.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include "task_runtime.hpp"

struct ChangeChannelState {
  explicit ChangeChannelState(const asio::any_io_executor& executor) : channel(executor, 1) {}

  // The error code of a message says whether it is a kind (none) or the sender's end.
  asio::experimental::concurrent_channel<void(asio::error_code, ChangeKind)> channel;
  std::atomic<bool> receiver_released{false};
};

namespace {

SendOutcome send_message(ChangeChannelState& state, asio::error_code code, const ChangeKind& kind) {
  if (state.receiver_released.load()) {
    return SendOutcome::kClosed;
  }
  if (state.channel.try_send(code, kind)) {
    return SendOutcome::kSent;
  }
  // The slot is full: wait for the receiver to take what is there, or to go away.
  auto done = std::make_shared<std::promise<asio::error_code>>();
  auto outcome = done->get_future();
  state.channel.async_send(code, kind, [done](asio::error_code error) { done->set_value(error); });
  // A receiver released between the check above and this send cancelled before the send was
  // queued, so the send is cancelled here; a second cancel does no harm.
  if (state.receiver_released.load()) {
    state.channel.cancel();
  }
  try {
    return outcome.get() ? SendOutcome::kClosed : SendOutcome::kSent;
  } catch (const std::future_error&) {
    // The send was dropped unanswered, which only a runtime going away does.
    return SendOutcome::kClosed;
  }
}

}  // namespace

ChangeSender::ChangeSender(std::shared_ptr<ChangeChannelState> channel_state)
    : state(std::move(channel_state)) {}

ChangeSender::~ChangeSender() {
  if (state) {
    // The end goes into the slot behind a queued kind, so the receiver takes the kind first.
    // Asio's own close would discard the kind.
    (void)send_message(*state, asio::experimental::error::channel_closed, ChangeKind{});
  }
}

ChangeReceiver::ChangeReceiver(std::shared_ptr<ChangeChannelState> channel_state)
    : state(std::move(channel_state)) {}

ChangeReceiver::~ChangeReceiver() {
  if (state) {
    // The flag first: a send that starts after it sees it, and one already waiting is cancelled.
    state->receiver_released.store(true);
    state->channel.cancel();
  }
}

ChangeChannel make_change_channel() {
  auto state = std::make_shared<ChangeChannelState>(task_pool().get_executor());
  return ChangeChannel{ChangeSender(state), ChangeReceiver(state)};
}

SendOutcome send_change(ChangeSender& sender, const ChangeKind& kind) {
  return send_message(*sender.state, asio::error_code(), kind);
}

asio::awaitable<std::optional<ChangeKind>> receive_change(ChangeReceiver& receiver) {
  if (receiver.closed) {
    co_return std::nullopt;
  }
  auto [error, kind] = co_await receiver.state->channel.async_receive(
      asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    receiver.closed = true;
    co_return std::nullopt;
  }
  co_return kind;
}
