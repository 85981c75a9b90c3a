/*
 * The native file name follows the POSIX rules: only slash separates.
 */
#include "path_rules.hpp"

std::optional<std::string_view> path_file_name(std::string_view path) {
  return posix_path_file_name(path);
}
