#pragma once

// Whether a file would make the preview's player read another file than itself, outside the
// content rule list: a QuickTime or MP4 movie whose movie box holds a reference movie (the player
// follows it to the file it names) or is compressed (and may hide one), a Smooth Streaming
// manifest (the player reads its fragments), or a multipart stream (each part is read as a file
// of its own, so any of these may hide in any part). Tags that the player skips before it reads a
// file's kind (ID3v2, APEv2) are skipped first. The check reads only the start of the file and
// the headers of boxes, never the whole file. Any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "result.hpp"

// Reads up to buffer.size() bytes at the offset, fewer at the end of the file.
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t>)>;

// The check on a file of this size, read through read_at; a failed read fails the check.
Result<bool> names_other_media(std::uint64_t file_size, const ReadAt& read_at);

// The check on the file at the path; fails if it cannot be opened, measured or read.
Result<bool> file_names_other_media(const std::string& path);
