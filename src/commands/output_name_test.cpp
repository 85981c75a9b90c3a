/*
 * Tests the default output name: which characters of a path's file stem survive, where the
 * 46-character cut falls, what a folder path yields, and when the result falls back to "out".
 */
#include "output_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// An error reply or a non-string value becomes "<not a string>", so it fails the comparison
// instead of throwing.
std::string name_for(const std::string& path) {
  CommandReply reply = output_name(path);
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(reply)) << path;
  const auto* value = std::get_if<nlohmann::json>(&reply);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "<not a string>";
}

// Bytes above 0x7F are dropped like any other character outside the kept set. A stem made only of
// them gives "out", while a stem of spaces stays as it is. A leading dot starts no extension.
TEST(OutputName, StemFilteredToKeptCharacters) {
  const std::string letters60(60, 'x');
  const std::string letters50 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/videos/My Clip (final).mp4", "My Clip final"},
      {"/videos/take.two.mp4", "take.two"},
      {"/videos/archive.tar.gz", "archive.tar"},
      {"/videos/name.", "name"},
      {"/videos/.hidden", ".hidden"},
      {"/videos/CLIP.MP4", "CLIP"},
      {"/videos/\xC3\x9C"
       "bung 3.mov",
       "bung 3"},
      {"/videos/\xC3\x9C\xC3\xA4\xE2\x82\xAC.mp4", "out"},
      {"/videos/##[]().mp4", "out"},
      {"/videos/   .mp4", "   "},
      {"/videos/a-b_c.d e.mkv", "a-b_c.d e"},
      {"/videos/" + letters60 + ".mp4", std::string(46, 'x')},
      {"/videos/##########" + letters50 + ".mp4", letters50.substr(0, 46)},
      // The limit counts kept characters only; dropped ones in between do not count.
      {"/videos/" + std::string(45, 'a') + "##b#c.mp4", std::string(45, 'a') + "b"},
      // A folder path names its folder, split like a file name.
      {"/videos/holiday.2024/", "holiday"},
      {"/videos/holiday.2024/.", "holiday"},
      {"relative/clip.mp4", "clip"},
      {"clip.mp4", "clip"},
      {"", "out"},
      {".", "out"},
      {"/", "out"},
      {"/videos/..", "out"},
      {"/videos/#.mp4", "out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_for(c.path), c.name) << c.path;
  }
}

// Only the text before the last dot must be valid UTF-8. An invalid stem gives "out".
TEST(OutputName, StemThatIsNotValidTextGivesOut) {
  EXPECT_EQ(name_for("/videos/clip\xC3.mp4"), "out");
  EXPECT_EQ(name_for("/videos/ok.\xC3"), "ok");  // only the stem is checked
}

}  // namespace
