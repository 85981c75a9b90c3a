#pragma once

// MIME types by file extension, from the desktop's shared-mime-info database (the "globs2" files
// of the "mime" folders under the XDG data folders). The desktop table is read once, at first use,
// and kept for the life of the process; reading it and looking it up may be done from any thread.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct MimeTable {
  // Extension in ASCII lower case → the types that its "*.ext" globs name, in database order,
  // each once.
  std::unordered_map<std::string, std::vector<std::string>> types_by_extension;
};

// Reads the globs2 file of each mime folder given, the folder that takes precedence first. A
// folder without a readable globs2 file adds nothing.
MimeTable read_mime_table(std::span<const std::filesystem::path> mime_folders);

// The types for an extension, compared without regard to ASCII letter case; empty for none.
std::span<const std::string> mime_types_for_extension(const MimeTable& table,
                                                      std::string_view extension);

// The desktop's mime folders, in precedence order: under $XDG_DATA_HOME, then under each of
// $XDG_DATA_DIRS, with the defaults the XDG rules give when a variable is unset or empty.
std::vector<std::filesystem::path> desktop_mime_folders();

// The desktop's table, read at the first call; empty when there is no database.
const MimeTable& desktop_mime_table();
