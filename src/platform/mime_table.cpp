/*
 * Builds the extension-to-type table by reading each folder's globs2 file line by line. Each line
 * is split into type and glob, only "*.ext" globs with a plain extension are kept, and the
 * extension is lower-cased to form the key. The set of "__NOGLOBS__" types grows folder by folder,
 * so each folder is filtered only by the folders read before it. Lookups lower-case the query the
 * same way, so a key and its query must pass through the same function.
 */
#include "mime_table.hpp"

#include <algorithm>
#include <fstream>
#include <istream>
#include <unordered_set>

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// The extension of a glob "*.ext" whose extension is plain text; none for any other glob.
std::string_view glob_extension(std::string_view glob) {
  // A bare "*." has no extension, and globs such as "README" are not extension globs at all.
  if (!glob.starts_with("*.") || glob.size() == 2) {
    return {};
  }
  std::string_view extension = glob.substr(2);
  // Any glob character left after "*." makes it a pattern, not a fixed extension: "*.[ab]" and
  // "*.*" give none, while "*.tar.gz" gives "tar.gz".
  return extension.find_first_of("*?[") == std::string_view::npos ? extension : std::string_view{};
}

// The fields of one globs2 line, "weight:type:glob[:flags]".
struct GlobLine {
  std::string_view type;
  std::string_view glob;
};

bool parse_glob_line(std::string_view line, GlobLine& parsed) {
  if (line.empty() || line.front() == '#') {
    return false;
  }
  std::size_t first = line.find(':');
  // Without a first colon the search for a second is skipped, so a line such as "broken line"
  // fails the check below.
  std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
  if (second == std::string_view::npos) {
    return false;
  }
  std::size_t third = line.find(':', second + 1);
  // The weight before the first colon is not read, and the glob ends at a third colon if there is
  // one: "50:video/x-own:*.MP4:cs" yields "*.MP4", and its flags are dropped.
  parsed.type = line.substr(first + 1, second - first - 1);
  parsed.glob =
      line.substr(second + 1, third == std::string_view::npos ? third : third - second - 1);
  // A line such as "50::*.empty" has an empty type and is rejected.
  return !parsed.type.empty() && !parsed.glob.empty();
}

// Adds one folder's globs. A type that a folder of higher precedence marked "__NOGLOBS__" takes
// no globs from this one; this folder's own marks apply to the folders after it.
void add_globs(MimeTable& table, std::istream& file,
               const std::unordered_set<std::string>& no_globs_before,
               std::unordered_set<std::string>& no_globs_here) {
  std::string text;
  while (std::getline(file, text)) {
    std::string_view line = text;
    // Strips the carriage return of a CRLF ending so it does not become part of the glob.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    GlobLine parsed;
    if (!parse_glob_line(line, parsed)) {
      continue;
    }
    std::string type(parsed.type);
    // A marker line adds no glob; it only joins this folder's set, which the caller merges after
    // the whole file is read.
    if (parsed.glob == "__NOGLOBS__") {
      no_globs_here.insert(std::move(type));
      continue;
    }
    std::string_view extension = glob_extension(parsed.glob);
    // Only marks from earlier folders are checked, so a type marked in this same file keeps the
    // globs this file gives it.
    if (extension.empty() || no_globs_before.contains(type)) {
      continue;
    }
    // Lower-casing lets "*.mp4" and "*.MP4" share one key, and the linear search keeps each type
    // once, so the user's video/x-own stays ahead of the system's video/mp4.
    auto& types = table.types_by_extension[ascii_lower(extension)];
    if (std::find(types.begin(), types.end(), type) == types.end()) {
      types.push_back(std::move(type));
    }
  }
}

}  // namespace

MimeTable read_mime_table(std::span<const std::filesystem::path> mime_folders) {
  MimeTable table;
  std::unordered_set<std::string> no_globs;
  for (const auto& folder : mime_folders) {
    std::ifstream file(folder / "globs2", std::ios::binary);
    if (!file) {
      continue;
    }
    std::unordered_set<std::string> no_globs_here;
    add_globs(table, file, no_globs, no_globs_here);
    // Merging only after the file is read keeps a folder's own marks from filtering that folder.
    no_globs.merge(no_globs_here);
  }
  return table;
}

std::span<const std::string> mime_types_for_extension(const MimeTable& table,
                                                      std::string_view extension) {
  // The query is lower-cased like the keys, so "Mp4" finds the "mp4" entry.
  auto found = table.types_by_extension.find(ascii_lower(extension));
  if (found == table.types_by_extension.end()) {
    return {};
  }
  // The span views the vector inside the table, so it is valid only while that table lives
  // unchanged.
  return found->second;
}

const MimeTable& desktop_mime_table() {
  // A function-local static is initialized once, at the first call, and concurrent first calls
  // wait for that to finish.
  static const MimeTable table = [] {
    auto folders = desktop_mime_folders();
    return read_mime_table(folders);
  }();
  return table;
}
