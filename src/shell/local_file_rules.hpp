#pragma once

// How the preview reaches a picked file: the web view's player reads it through its file://
// address, and a content rule list in the web view refuses every file: load but those of the files
// that the user picked or dropped. The page builds the same address (localFileAddress in
// page/src/shell.js); both encode each path component as encodeURIComponent does.

#include <span>
#include <string>
#include <string_view>

// What the page puts before an encoded path, and the media source that the page's policy admits
// for it.
inline constexpr char kLocalFileBase[] = "file://";
inline constexpr char kLocalFileSource[] = "file:";

// "file://" and the path, every byte of each component other than A-Z a-z 0-9 - _ . ! ~ * ' ( )
// written as %XX in upper case; the "/" between components stays. For an absolute path this is
// the file: URL that the web view loads, unchanged by its URL parser.
std::string local_file_address(std::string_view path);

// The rule list, as WebKit's content blockers read it: block every file: load, then let through
// exactly the address of each path, case-sensitively, with nothing after it.
std::string local_file_rules(std::span<const std::string> admitted_paths);
