#include "utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

TEST(Utf8Text, IllFormedPartsAreFoundAndReplaced) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const struct {
    std::string text;
    std::string replaced;  // equal to text when it is valid
  } cases[] = {
      {"", ""},
      {"plain ASCII", "plain ASCII"},
      {"\xC3\x9C"s + "bung \xE2\x82\xAC \xF0\x9F\x8E\xAC",
       "\xC3\x9C"s + "bung \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"\x00"s, "\x00"s},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},   // U+10FFFF, the last code point
      {"a\x80z", "a" + kReplacement + "z"},       // lone continuation byte
      {"\xC0\xAF", kReplacement + kReplacement},  // overlong slash
      {"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate U+D800
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      {"\xE2\x82", kReplacement},  // truncated at the end: one maximal subpart
      {"\xE2\x82z", kReplacement + "z"},
      {"\xF0\x9F\x8E", kReplacement},
      {"\xFF\xFE", kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.text == c.replaced) << testing::PrintToString(c.text);
    EXPECT_EQ(to_valid_utf8(c.text), c.replaced) << testing::PrintToString(c.text);
  }
}

}  // namespace
