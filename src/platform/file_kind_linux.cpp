/*
 * Answers what a path names with a single stat call, which follows links. A regular file and a
 * folder map to their own kinds, and anything else, such as a device or a pipe, maps to kOther.
 */
#include "file_kind.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

Result<FileKind> query_file_kind(std::string_view path) {
  std::string terminated(path);
  if (path.find('\0') != std::string_view::npos) {
    return Failure{"stat: the path holds a NUL character"};
  }
  struct stat status {};
  // stat, not lstat: a link counts as what it names.
  if (stat(terminated.c_str(), &status) != 0) {
    return system_failure("stat " + terminated, errno);
  }
  if (S_ISREG(status.st_mode)) {
    return FileKind::kRegularFile;
  }
  return S_ISDIR(status.st_mode) ? FileKind::kFolder : FileKind::kOther;
}
