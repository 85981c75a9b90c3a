#include "output_name.hpp"

#include <string>
#include <utility>

#include "path_rules.hpp"
#include "utf8_text.hpp"

namespace {

bool is_kept(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

CommandReply output_name(std::string_view path) {
  static constexpr std::string_view kFallback = "out";
  auto file_name = path_file_name(path);
  if (!file_name) {
    return nlohmann::json(kFallback);
  }
  std::string_view stem = file_name_stem(*file_name);
  if (!is_valid_utf8(stem)) {
    return nlohmann::json(kFallback);
  }
  // Every kept character is ASCII, and every byte of a character outside ASCII is above 0x7F, so
  // dropping bytes one by one drops whole characters.
  std::string kept;
  for (char c : stem) {
    if (kept.size() == kOutputNameLimit) {
      break;
    }
    if (is_kept(c)) {
      kept.push_back(c);
    }
  }
  if (kept.empty()) {
    return nlohmann::json(kFallback);
  }
  return nlohmann::json(std::move(kept));
}
