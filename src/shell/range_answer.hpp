#pragma once

// How the local-file server answers a request's "Range" header for a file of a given size:
// the whole file, one byte range, or "range not satisfiable". Pure logic; any thread may call
// it.

#include <cstdint>
#include <optional>
#include <string_view>

struct RangeAnswer {
  enum class Kind { whole_file, partial, unsatisfiable };
  Kind kind = Kind::whole_file;
  // The first byte and the number of bytes to send: the whole file unless partial, none when
  // unsatisfiable.
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// A missing or malformed header, or one with several ranges, gets the whole file, as HTTP
// allows; a range is cut at the end of the file, and one that starts at or past the end, however
// large its first position, is unsatisfiable.
RangeAnswer answer_range(std::optional<std::string_view> range_header, std::uint64_t file_size);
