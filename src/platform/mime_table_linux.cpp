/*
 * Lists the desktop's mime folders from environment variables: the user's data folder first, taken
 * from $XDG_DATA_HOME or else from $HOME/.local/share, then each entry of $XDG_DATA_DIRS in order.
 */
#include "mime_table.hpp"

#include <cstdlib>
#include <string_view>

namespace {

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view{} : std::string_view(value);
}

// The XDG rules ignore relative entries.
void add_data_folder(std::vector<std::filesystem::path>& folders, std::string_view folder) {
  // Empty pieces left by "::" or a trailing colon are dropped by this same check.
  if (!folder.empty() && folder.front() == '/') {
    folders.push_back(std::filesystem::path(folder) / "mime");
  }
}

}  // namespace

std::vector<std::filesystem::path> desktop_mime_folders() {
  std::vector<std::filesystem::path> folders;
  std::string_view data_home = environment("XDG_DATA_HOME");
  if (!data_home.empty()) {
    add_data_folder(folders, data_home);
  } else if (std::string_view home = environment("HOME"); !home.empty()) {
    add_data_folder(folders, std::string(home) + "/.local/share");
  }
  std::string_view data_dirs = environment("XDG_DATA_DIRS");
  if (data_dirs.empty()) {
    data_dirs = "/usr/local/share/:/usr/share/";
  }
  // The last piece has no colon after it, so it is added before the loop breaks;
  // "/opt/share:relative::/usr/share/" yields /opt/share/mime and /usr/share/mime.
  while (true) {
    std::size_t colon = data_dirs.find(':');
    add_data_folder(folders, data_dirs.substr(0, colon));
    if (colon == std::string_view::npos) {
      break;
    }
    data_dirs.remove_prefix(colon + 1);
  }
  return folders;
}
