#include "range_answer.hpp"

#include <charconv>
#include <limits>
#include <vector>

namespace {

// One range of a "bytes=" header as written: "first-", "first-last" or "-suffix".
struct ByteRange {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;  // or the suffix length when first is none
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// A position of one or more digits. One too large for 64 bits is taken as the largest, which
// lies past the end of any file, so that it can never wrap to a small one.
std::optional<std::uint64_t> position(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value;
}

std::optional<ByteRange> parse_range(std::string_view spec) {
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view first_text = spec.substr(0, dash);
  std::string_view last_text = spec.substr(dash + 1);
  ByteRange range;
  if (first_text.empty()) {
    range.last = position(last_text);
    return range.last ? std::optional(range) : std::nullopt;
  }
  range.first = position(first_text);
  if (!range.first) {
    return std::nullopt;
  }
  if (!last_text.empty()) {
    range.last = position(last_text);
    if (!range.last || *range.last < *range.first) {
      return std::nullopt;
    }
  }
  return range;
}

// The ranges of a well-formed header; none for a malformed one.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes";
  if (!header.starts_with(kUnit)) {
    return std::nullopt;
  }
  header = trim(header.substr(kUnit.size()));
  if (!header.starts_with('=')) {
    return std::nullopt;
  }
  header.remove_prefix(1);
  std::vector<ByteRange> ranges;
  while (true) {
    std::size_t comma = header.find(',');
    std::string_view spec = trim(header.substr(0, comma));
    // Empty list elements are allowed and count for nothing.
    if (!spec.empty()) {
      std::optional<ByteRange> range = parse_range(spec);
      if (!range) {
        return std::nullopt;
      }
      ranges.push_back(*range);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    header.remove_prefix(comma + 1);
  }
  if (ranges.empty()) {
    return std::nullopt;
  }
  return ranges;
}

}  // namespace

RangeAnswer answer_range(std::optional<std::string_view> range_header, std::uint64_t file_size) {
  const RangeAnswer whole{RangeAnswer::Kind::whole_file, 0, file_size};
  const RangeAnswer unsatisfiable{RangeAnswer::Kind::unsatisfiable, 0, 0};
  if (!range_header) {
    return whole;
  }
  std::optional<std::vector<ByteRange>> ranges = parse_ranges(*range_header);
  // Several ranges would need a multipart answer; the whole file serves them all, as HTTP
  // allows.
  if (!ranges || ranges->size() != 1) {
    return whole;
  }
  const ByteRange& range = ranges->front();
  if (!range.first) {
    std::uint64_t suffix = *range.last;
    if (suffix == 0 || file_size == 0) {
      return unsatisfiable;
    }
    std::uint64_t length = suffix < file_size ? suffix : file_size;
    return {RangeAnswer::Kind::partial, file_size - length, length};
  }
  if (*range.first >= file_size) {
    return unsatisfiable;
  }
  std::uint64_t last = range.last && *range.last < file_size ? *range.last : file_size - 1;
  return {RangeAnswer::Kind::partial, *range.first, last - *range.first + 1};
}
