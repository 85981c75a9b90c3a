#pragma once

// What a path names, links followed, in one query of the file system. May be called from any
// thread.

#include <string_view>

#include "result.hpp"

enum class FileKind { kRegularFile, kFolder, kOther };

// Fails for a missing path, a link whose target is missing, an empty path, a path holding a NUL
// character, or one that cannot be examined: "stat /tmp/a: No such file or directory".
Result<FileKind> query_file_kind(std::string_view path);
