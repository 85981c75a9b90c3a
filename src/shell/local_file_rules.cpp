#include "local_file_rules.hpp"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The bytes that encodeURIComponent leaves unencoded.
bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

// The address as a pattern of the rule's url-filter: of the characters an address holds, these
// mean something there.
std::string literal_pattern(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    // Example: "a (1).mp4" is encoded as "a%20(1).mp4" and becomes the pattern "a%20\(1\)\.mp4".
    if (std::string_view(".*()").find(c) != std::string_view::npos) {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

}  // namespace

std::string local_file_address(std::string_view path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = kLocalFileBase;
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (kept_as_is(byte) || c == '/') {
      address += c;
    } else {
      address += '%';
      // High nibble, then low nibble, in upper case; a space (0x20) becomes "%20".
      address += kHex[byte >> 4];
      address += kHex[byte & 0xF];
    }
  }
  return address;
}

std::string local_file_rules(std::span<const std::string> admitted_paths) {
  json rules = json::array();
  // The block rule comes first, because each later ignore-previous-rules rule only lifts rules
  // before it.
  rules.push_back({{"trigger", {{"url-filter", "^file:"}}}, {"action", {{"type", "block"}}}});
  for (const auto& path : admitted_paths) {
    rules.push_back({{"trigger",
                      {{"url-filter", "^" + literal_pattern(local_file_address(path)) + "$"},
                       {"url-filter-is-case-sensitive", true}}},
                     {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return rules.dump();
}
