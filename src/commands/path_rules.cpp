#include "path_rules.hpp"

#include <cstddef>

namespace {

bool is_windows_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

// Splits off the text before the first separator; the rest starts after that separator (or is
// empty when there is none).
std::string_view take_component(std::string_view& text, bool backslash_only) {
  std::size_t end = 0;
  while (end < text.size() && !(text[end] == '\\' || (!backslash_only && text[end] == '/'))) {
    ++end;
  }
  std::string_view component = text.substr(0, end);
  text.remove_prefix(end < text.size() ? end + 1 : end);
  return component;
}

// The text after the path's prefix, if it has one, and whether only backslash separates there.
struct AfterPrefix {
  std::string_view rest;
  bool backslash_only = false;
};

AfterPrefix strip_windows_prefix(std::string_view path) {
  if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
    std::string_view rest = path.substr(2);
    // A verbatim path is taken exactly as written, so its prefix uses backslashes only.
    if (path.starts_with("\\\\?\\")) {
      rest = path.substr(4);
      if (rest.starts_with("UNC\\")) {
        rest.remove_prefix(4);
        take_component(rest, true);  // server
        take_component(rest, true);  // share
      } else if (starts_with_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
        rest.remove_prefix(2);
      } else {
        take_component(rest, true);
      }
      return {rest, true};
    }
    if (rest.size() >= 2 && rest[0] == '.' && is_windows_separator(rest[1])) {
      rest.remove_prefix(2);
      take_component(rest, false);  // device name
      return {rest, false};
    }
    std::string_view share_rest = rest;
    std::string_view server = take_component(share_rest, false);
    std::string_view share = take_component(share_rest, false);
    if (!server.empty() && !share.empty()) {
      return {share_rest, false};
    }
    // Without both a server and a share, the leading separators are a root like any other.
    return {path, false};
  }
  if (starts_with_drive(path)) {
    return {path.substr(2), false};
  }
  return {path, false};
}

// The last component that is neither empty nor ".", unless it is "..".
std::optional<std::string_view> last_name(std::string_view rest, bool (*is_separator)(char)) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || is_separator(rest[i])) {
      std::string_view component = rest.substr(start, i - start);
      if (!component.empty() && component != ".") {
        last = component;
      }
      start = i + 1;
    }
  }
  if (last == "..") {
    return std::nullopt;
  }
  return last;
}

std::size_t extension_dot(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

bool is_backslash(char c) {
  return c == '\\';
}
bool is_slash(char c) {
  return c == '/';
}

}  // namespace

std::optional<std::string_view> windows_path_file_name(std::string_view path) {
  AfterPrefix after = strip_windows_prefix(path);
  return last_name(after.rest, after.backslash_only ? is_backslash : is_windows_separator);
}

std::optional<std::string_view> posix_path_file_name(std::string_view path) {
  return last_name(path, is_slash);
}

std::string_view file_name_stem(std::string_view file_name) {
  return file_name.substr(0, extension_dot(file_name));
}

std::optional<std::string_view> file_name_extension(std::string_view file_name) {
  std::size_t dot = extension_dot(file_name);
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  return file_name.substr(dot + 1);
}
