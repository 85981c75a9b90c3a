#pragma once

// The messages that the page posts to the shell's "orlin" message handler, decoded. A message that
// is not one of these is answered with an error that rejects the page's promise.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// {type:"command", name, args}: goes to the command handler.
struct CommandRequest {
  std::string name;
  nlohmann::json arguments;
};

struct OpenDialogRequest {
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogRequest {
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct ShowWindowRequest {};

// A page handler for a native event; window_label none means events of every window.
struct ListenRequest {
  std::string event;
  std::optional<std::string> window_label;
  std::uint64_t id = 0;
};

struct UnlistenRequest {
  std::uint64_t id = 0;
};

using BridgeMessage = std::variant<CommandRequest, OpenDialogRequest, SaveDialogRequest,
                                   ShowWindowRequest, ListenRequest, UnlistenRequest>;

Result<BridgeMessage> decode_bridge_message(const nlohmann::json& message);

// Letters, digits, "-", "/", ":" and "_", at least one: the names a page may listen for and the
// shell may emit.
bool is_valid_event_name(std::string_view name);

// What an open dialog yields to the page: null when cancelled, the path for one, an array else.
nlohmann::json dialog_reply(const std::vector<std::string>& paths, bool multiple);
