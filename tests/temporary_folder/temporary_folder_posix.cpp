/*
 * Makes, hands over and removes the folder of a TemporaryFolder on POSIX; each move empties the
 * source's path, so only the last holder removes the folder, and removal ignores errors.
 */
#include "temporary_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace {

void remove_folder(const std::filesystem::path& path) {
  if (!path.empty()) {
    // A test may have removed the folder itself already.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace

TemporaryFolder::TemporaryFolder(std::string_view name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("orlin-" + std::string(name) + "-XXXXXX"))
          .string();
  // mkdtemp replaces the trailing XXXXXX of pattern in place, so pattern then holds the made name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                            std::error_code(errno, std::generic_category()));
  }
  path = pattern;
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path(std::exchange(other.path, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  // Without this check, a self-move would remove the folder it keeps.
  if (this != &other) {
    remove_folder(path);
    path = std::exchange(other.path, {});
  }
  return *this;
}

TemporaryFolder::~TemporaryFolder() {
  remove_folder(path);
}
