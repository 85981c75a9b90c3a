#include "path_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct Case {
  std::string_view path;
  std::optional<std::string_view> name;
};

constexpr std::nullopt_t kNone = std::nullopt;

TEST(WindowsPathFileName, PrefixesRootsAndSeparators) {
  const Case cases[] = {
      {"C:\\Videos\\clip.mp4", "clip.mp4"},
      {"C:/Videos/clip.mp4", "clip.mp4"},
      {"C:\\Videos/sub\\clip.mp4", "clip.mp4"},
      {"clip.mp4", "clip.mp4"},
      {".\\clip.mp4", "clip.mp4"},
      {"\\clip.mp4", "clip.mp4"},
      {"C:clip.mp4", "clip.mp4"},
      {".hidden", ".hidden"},
      {"name.", "name."},
      {"...", "..."},
      // A trailing separator, repeated separators and "." do not hide the last name.
      {"C:\\Videos\\", "Videos"},
      {"C:\\Videos\\.", "Videos"},
      {"C:\\Videos\\\\.\\\\", "Videos"},
      {"C:\\a\\.\\b", "b"},
      // Nothing, a prefix, a root, "." or ".." last: no file name.
      {"", kNone},
      {".", kNone},
      {".\\", kNone},
      {"\\", kNone},
      {"/", kNone},
      {"C:", kNone},
      {"C:\\", kNone},
      {"C:.", kNone},
      {"..", kNone},
      {"C:\\a\\..", kNone},
      {"C:\\a\\..\\.", kNone},
      {"..\\a", "a"},
      // Network shares: the server and the share belong to the prefix.
      {"\\\\server\\share", kNone},
      {"\\\\server\\share\\", kNone},
      {"\\\\server\\share\\clip.mp4", "clip.mp4"},
      {"//server/share/clip.mp4", "clip.mp4"},
      {"\\\\server\\share\\a\\..", kNone},
      // Without a share, the leading separators are only a root.
      {"\\\\server", "server"},
      {"\\\\", kNone},
      // Devices.
      {"\\\\.\\COM1", kNone},
      {"//./COM1", kNone},
      {"\\\\.\\C:\\clip.mp4", "clip.mp4"},
      // Verbatim paths: only backslash separates.
      {"\\\\?\\C:\\a\\b.", "b."},
      {"\\\\?\\C:", kNone},
      {"\\\\?\\C:\\", kNone},
      {"\\\\?\\C:\\a/b", "a/b"},
      {"\\\\?\\UNC\\server\\share", kNone},
      {"\\\\?\\UNC\\server\\share\\clip.mp4", "clip.mp4"},
      {"\\\\?\\Volume{1}", kNone},
      {"\\\\?\\Volume{1}\\clip.mp4", "clip.mp4"},
      // A verbatim prefix written with slashes is not one: "?" is the server, "C:" the share.
      {"//?/C:/clip.mp4", "clip.mp4"},
      {"//?/C:", kNone},
      // A drive is a letter and a colon.
      {"1:", "1:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_path_file_name(c.path), c.name) << c.path;
  }
}

TEST(PosixPathFileName, OnlySlashSeparates) {
  const Case cases[] = {
      {"/home/user/clip.mp4", "clip.mp4"},
      {"clip.mp4", "clip.mp4"},
      {"./clip.mp4", "clip.mp4"},
      {"/home/user/", "user"},
      {"/home/user/.", "user"},
      {"/home//user//.//", "user"},
      {"C:\\Videos\\clip.mp4", "C:\\Videos\\clip.mp4"},
      {"C:", "C:"},
      {"...", "..."},
      {"", kNone},
      {"/", kNone},
      {"//", kNone},
      {".", kNone},
      {"./", kNone},
      {"..", kNone},
      {"/home/user/..", kNone},
      {"/home/user/../.", kNone},
      {"../clip", "clip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_path_file_name(c.path), c.name) << c.path;
  }
}

TEST(PathFileName, UsesTheNativeRules) {
  EXPECT_EQ(path_file_name("/videos/a\\b.mp4"), "a\\b.mp4");
  EXPECT_EQ(path_file_name("/"), kNone);
}

TEST(FileNameStem, SplitsAtTheLastDotUnlessItIsTheFirstCharacter) {
  const struct {
    std::string_view name;
    std::string_view stem;
    std::optional<std::string_view> extension;
  } cases[] = {
      {"clip.mp4", "clip", "mp4"},
      {"archive.tar.gz", "archive.tar", "gz"},
      {"name.", "name", ""},
      {".hidden", ".hidden", kNone},
      {".hidden.txt", ".hidden", "txt"},
      {"README", "README", kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(file_name_extension(c.name), c.extension) << c.name;
  }
}

}  // namespace
