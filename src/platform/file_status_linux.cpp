#include "file_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace {

// The kernel keeps the seconds floored and the nanoseconds non-negative, also before 1970, so
// the seconds alone are the time with its fraction dropped toward the past.
std::int64_t whole_seconds(const struct statx_timestamp& time) {
  return time.tv_sec;
}

}  // namespace

Result<FileStatus> query_file_status(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Failure{"statx: the path holds a NUL character"};
  }
  const std::string terminated(path);
  struct statx status {};
  // No AT_SYMLINK_NOFOLLOW: a link is followed to the file that it names.
  if (statx(AT_FDCWD, terminated.c_str(), AT_STATX_SYNC_AS_STAT,
            STATX_SIZE | STATX_MTIME | STATX_BTIME, &status) != 0) {
    return system_failure("statx", errno);
  }
  if ((status.stx_mask & (STATX_SIZE | STATX_MTIME)) != (STATX_SIZE | STATX_MTIME)) {
    return Failure{"statx: the file system gives no size or modification time"};
  }
  FileStatus file;
  file.size = status.stx_size;
  file.modified = whole_seconds(status.stx_mtime);
  if ((status.stx_mask & STATX_BTIME) != 0) {
    file.created = whole_seconds(status.stx_btime);
  }
  return file;
}
