/*
 * Tests that output_path keeps only the folder of savePath and replaces the extension of
 * outputName. Also tests that each platform's name check reports the expected fault, or none.
 */
#include "output_path.hpp"

#include <gtest/gtest.h>

namespace {

// The stem ends at the last dot unless that dot comes first. So the stem of "..." is "..", which
// gives "...pxf". For "/videos/./x.pxf/." the trailing "." is skipped, so the name x.pxf is
// dropped and "/videos/./" stays.
TEST(OutputPath, UsesOnlyTheFolderOfTheSavePathAndSetsTheExtension) {
  struct Case {
    std::string_view save_path;
    std::string_view output_name;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/videos/x.pxf", "clip", "/videos/clip.pxf"},
      {"/videos/x.pxf", "clip.take2", "/videos/clip.pxf"},
      {"/videos/x.pxf", "my clip.final.take3", "/videos/my clip.final.pxf"},
      {"/videos/x.pxf", "clip.", "/videos/clip.pxf"},
      {"/videos/x.pxf", ".hidden", "/videos/.hidden.pxf"},
      {"/videos/x.pxf", "...", "/videos/...pxf"},
      // A last folder name goes too; a root and a last ".." stay.
      {"/videos/sub/", "clip", "/videos/clip.pxf"},
      {"/videos/./x.pxf/.", "clip", "/videos/./clip.pxf"},
      {"/", "clip", "/clip.pxf"},
      {"/videos/..", "clip", "/videos/../clip.pxf"},
      {"x.pxf", "clip", "clip.pxf"},
      {"", "clip", "clip.pxf"},
  };
  for (const auto& c : cases) {
    Options options;
    options.savePath = c.save_path;
    options.outputName = c.output_name;
    EXPECT_EQ(output_path(options, "pxf"), c.expected) << c.save_path << " + " << c.output_name;
  }
}

// Backslash and a drive are faults only under the Windows rule. "../clip" fails on its separator,
// not as "..".
TEST(OutputPath, NamesOutsideTheFolderOrOfNoFileAreFaults) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> windows;
    std::optional<std::string_view> posix;
  };
  constexpr std::string_view kSeparator = "a path separator in the name";
  const Case cases[] = {
      {"clip", std::nullopt, std::nullopt},
      {"my clip.final", std::nullopt, std::nullopt},
      {"...", std::nullopt, std::nullopt},
      {"", "an empty name", "an empty name"},
      {".", "\".\" names no file", "\".\" names no file"},
      {"..", "\"..\" names no file", "\"..\" names no file"},
      {"a/b", kSeparator, kSeparator},
      {"../clip", kSeparator, kSeparator},
      {"/etc/clip", kSeparator, kSeparator},
      {"a\\b", kSeparator, std::nullopt},
      {"C:clip", "a drive in the name", std::nullopt},
      {"1:clip", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_output_name_fault(c.name), c.windows) << c.name;
    EXPECT_EQ(posix_output_name_fault(c.name), c.posix) << c.name;
  }
}

}  // namespace
