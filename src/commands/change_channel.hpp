#pragma once

// The one-slot channel that carries a watched file's change from the watcher's thread to its watch
// task. It has one sending end, held by the watcher's callback, and one receiving end, held by the
// task. Releasing the receiving end closes the channel for the sender: a kind still in the slot is
// discarded and a waiting send gives up. Releasing the sending end closes it for the receiver once
// the receiver has taken what is queued.

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "change_kind.hpp"

struct ChangeChannelState;

// Move-only. Releasing it may wait, like a send, while the slot still holds a kind.
struct ChangeSender {
  explicit ChangeSender(std::shared_ptr<ChangeChannelState> channel_state);
  ChangeSender(ChangeSender&&) noexcept = default;
  ChangeSender& operator=(ChangeSender&&) = delete;
  ~ChangeSender();

  std::shared_ptr<ChangeChannelState> state;
};

// Move-only; used by one task.
struct ChangeReceiver {
  explicit ChangeReceiver(std::shared_ptr<ChangeChannelState> channel_state);
  ChangeReceiver(ChangeReceiver&&) noexcept = default;
  ChangeReceiver& operator=(ChangeReceiver&&) = delete;
  ~ChangeReceiver();

  std::shared_ptr<ChangeChannelState> state;
  bool closed = false;
};

struct ChangeChannel {
  ChangeSender sender;
  ChangeReceiver receiver;
};

// A channel with a single slot, whose receiver is woken on the task runtime.
ChangeChannel make_change_channel();

enum class SendOutcome { kSent, kClosed };

// Puts the kind into the slot, waiting by blocking the calling thread while the slot is full.
// Never call it from a thread of the task runtime. kClosed: the receiving end is gone and the
// kind was not queued.
SendOutcome send_change(ChangeSender& sender, const ChangeKind& kind);

// Waits, without holding a thread, for the kind in the slot; none once the channel is closed for
// the receiver and empty.
asio::awaitable<std::optional<ChangeKind>> receive_change(ChangeReceiver& receiver);
