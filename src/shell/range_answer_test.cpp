/*
 * Checks answer_range against a table of headers and file sizes, comparing the kind, first byte
 * and length of each answer. The cases cover a missing header, open, closed and suffix ranges,
 * ranges cut at the end of the file, empty files, malformed or multi-range headers that fall back
 * to the whole file, and positions too large for 64 bits.
 */
#include "range_answer.hpp"

#include <gtest/gtest.h>

TEST(RangeAnswer, ForEachKindOfHeader) {
  using Kind = RangeAnswer::Kind;
  struct Case {
    // No header at all is given as nullopt, which differs from an empty header.
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t length;
  };
  // Worked examples: "bytes=990-5000" of 1000 cuts last to 999, so length is 999 - 990 + 1 = 10;
  // "bytes=-10" starts at 1000 - 10 = 990; "bytes=-5000" caps the suffix at 1000 and starts at 0;
  // "bytes=200-100" has last below first, so it fails to parse and gets the whole file;
  // "bytes=0-18446744073709551616" reads last as the largest value, which is then cut to 999.
  const Case cases[] = {
      {std::nullopt, 1000, Kind::whole_file, 0, 1000},
      {"bytes=0-", 1000, Kind::partial, 0, 1000},
      {"bytes=100-199", 1000, Kind::partial, 100, 100},
      {"bytes=500-", 1000, Kind::partial, 500, 500},
      {"bytes=990-5000", 1000, Kind::partial, 990, 10},
      {"bytes=-10", 1000, Kind::partial, 990, 10},
      {"bytes=-5000", 1000, Kind::partial, 0, 1000},
      {"bytes=999-999", 1000, Kind::partial, 999, 1},
      {"bytes=1000-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=2000-3000", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=200-100", 1000, Kind::whole_file, 0, 1000},
      {"bytes=abc", 1000, Kind::whole_file, 0, 1000},
      {"items=0-10", 1000, Kind::whole_file, 0, 1000},
      {"", 1000, Kind::whole_file, 0, 1000},
      {"bytes=0-9,20-29", 1000, Kind::whole_file, 0, 1000},
      {"bytes= 100-199 ", 1000, Kind::partial, 100, 100},
      {"bytes=100-199,", 1000, Kind::partial, 100, 100},
      {"bytes=1-x", 1000, Kind::whole_file, 0, 1000},
      // Positions too large for a signed or an unsigned 64-bit number must not wrap.
      {"bytes=9223372036854775807-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=9223372036854775808-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=18446744073709551615-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=18446744073709551616-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999999-", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=9223372036854775808-9223372036854775809", 1000, Kind::unsatisfiable, 0, 0},
      {"bytes=0-18446744073709551616", 1000, Kind::partial, 0, 1000},
      {"bytes=-9223372036854775808", 1000, Kind::partial, 0, 1000},
      {"bytes=-99999999999999999999999999", 1000, Kind::partial, 0, 1000},
  };
  for (const Case& c : cases) {
    RangeAnswer answer = answer_range(c.header, c.size);
    // Each failure prints the header, or "(none)", and the size, so the failing case can be told
    // apart.
    std::string_view shown = c.header ? *c.header : "(none)";
    EXPECT_EQ(answer.kind, c.kind) << shown << " of " << c.size;
    EXPECT_EQ(answer.first, c.first) << shown << " of " << c.size;
    EXPECT_EQ(answer.length, c.length) << shown << " of " << c.size;
  }
}
