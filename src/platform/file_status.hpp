#pragma once

// The size and times of a file, in one query of the file system that follows symbolic links to
// the file they name. May be called from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "result.hpp"

struct FileStatus {
  std::uint64_t size = 0;
  // Whole seconds since 1970-01-01T00:00:00 UTC, a fraction dropped toward the past (also before
  // 1970). No birth time where the file system records none.
  std::optional<std::int64_t> created;
  std::int64_t modified = 0;
};

// Fails for a missing file, a link whose target is missing, a path holding a NUL character, or
// a file system that gives no size or modification time.
Result<FileStatus> query_file_status(std::string_view path);
