#include "range_answer.hpp"

#include <string>

#include <libsoup/soup.h>

RangeAnswer answer_range(std::optional<std::string_view> range_header, std::uint64_t file_size) {
  const RangeAnswer whole{RangeAnswer::Kind::whole_file, 0, file_size};
  const RangeAnswer unsatisfiable{RangeAnswer::Kind::unsatisfiable, 0, 0};
  if (!range_header) {
    return whole;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  soup_message_headers_append(headers, "Range", std::string(*range_header).c_str());
  SoupRange* ranges = nullptr;
  int count = 0;
  const auto size = static_cast<goffset>(file_size);
  bool well_formed = soup_message_headers_get_ranges(headers, size, &ranges, &count);
  RangeAnswer answer = whole;
  // libsoup parses the ranges but leaves them as written: a suffix longer than the file starts
  // before it, and an end past the file is kept. Several ranges would need a multipart answer;
  // the whole file serves them all, as HTTP allows.
  if (well_formed && count == 1) {
    goffset first = ranges[0].start < 0 ? 0 : ranges[0].start;
    goffset last = ranges[0].end >= size ? size - 1 : ranges[0].end;
    if (first >= size || last < first) {
      answer = unsatisfiable;
    } else {
      answer = {RangeAnswer::Kind::partial, static_cast<std::uint64_t>(first),
                static_cast<std::uint64_t>(last - first + 1)};
    }
  }
  if (well_formed) {
    soup_message_headers_free_ranges(headers, ranges);
  }
  soup_message_headers_unref(headers);
  return answer;
}
