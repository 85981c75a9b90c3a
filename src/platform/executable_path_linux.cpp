/*
 * Records the executable's path once from /proc/self/exe, then hands out that outcome, success or
 * failure, by reference for the rest of the process.
 */
#include "executable_path.hpp"

#include <cerrno>
#include <optional>
#include <system_error>

namespace {

std::optional<Result<std::filesystem::path>>& recorded() {
  static std::optional<Result<std::filesystem::path>> path;
  return path;
}

Result<std::filesystem::path> read_executable_path() {
  std::error_code error;
  // The kernel's link already names the real file, not a link through which it was started.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return system_failure("readlink /proc/self/exe", error.value());
  }
  return path;
}

}  // namespace

void determine_executable_path() {
  // A second call keeps the first outcome, so the answer never changes after start-up.
  if (!recorded()) {
    recorded().emplace(read_executable_path());
  }
}

const Result<std::filesystem::path>& executable_path() {
  static const Result<std::filesystem::path> never_determined =
      Failure{"the path of the running executable was not determined at start-up"};
  // Before determination, answers a fixed failure instead of reading the empty slot.
  return recorded() ? *recorded() : never_determined;
}
