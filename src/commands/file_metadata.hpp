#pragma once

// The command metadata: name, MIME types, size and times of one file, as one FileMetadata object
// with the keys created, len, mimes, modified and name. The name and the types come from the
// path's text; the size and times from one query that follows symbolic links, null when the query
// fails ("created" also where the file system records no birth time). Runs on the command thread.

#include <string_view>

#include "command_call.hpp"

CommandReply metadata(std::string_view path);
