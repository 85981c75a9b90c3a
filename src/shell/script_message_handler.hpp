#pragma once

// The "orlin" script message handler: each message of a window's page to the shell, answered
// once through the page's promise. Commands go to the command thread, the dialogs and the
// showing of the window are answered here, and listen and unlisten change the window's
// listeners. Main thread only; a command's reply may come from any thread, through the main queue.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>

#include "result.hpp"

struct ShellWindow;

// One page promise waiting for its answer, holding a reference to each. Kept on the main thread
// only, since the WebKit objects it holds may only be touched there.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

// The page's promises not yet answered, by request number.
struct PendingReplies {
  std::map<std::uint64_t, PendingReply> waiting;
  std::uint64_t next_id = 1;
};

// Registers the handler in the window's content manager, for the messages of that window's page;
// the window outlives the content manager.
Result<void> register_script_message_handler(WebKitUserContentManager* content,
                                             ShellWindow& window);
