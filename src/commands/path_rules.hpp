#pragma once

// The last component of a path, taken from its text alone: under Windows rules, under POSIX rules,
// and under the rules of the platform the program is built for. Pure functions; the result is a
// view into the path given.

#include <optional>
#include <string_view>

// Backslash and slash separate (only backslash in a path that begins with "\\?\"); a drive,
// share, device or verbatim prefix and a root are never file names.
std::optional<std::string_view> windows_path_file_name(std::string_view path);

// Only slash separates; the root is never a file name.
std::optional<std::string_view> posix_path_file_name(std::string_view path);

// The file name under the native rules. Empty components and "." are skipped, so a trailing
// separator does not hide the last name; nothing, or a last component "..", gives no file name.
std::optional<std::string_view> path_file_name(std::string_view path);

// The file name without its extension: the text before the last ".", unless that "." is the
// name's first character (".hidden" is all stem). The extension is the text after that "."
// (possibly empty); none when there is no such ".".
std::string_view file_name_stem(std::string_view file_name);
std::optional<std::string_view> file_name_extension(std::string_view file_name);
