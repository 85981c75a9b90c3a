/*
 * Tests the table reader against globs2 files written into a temporary folder, and the folder list
 * against environment variables set for each block. The reader test passes a user folder, a
 * missing folder and a system folder in precedence order. It checks lookups through types_of,
 * which copies the returned span into a vector so that EXPECT_EQ can compare it.
 */
#include "mime_table.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "temporary_folder.hpp"

namespace {

using Types = std::vector<std::string>;

Types types_of(const MimeTable& table, std::string_view extension) {
  auto types = mime_types_for_extension(table, extension);
  return Types(types.begin(), types.end());
}

class MimeTableTest : public testing::Test {
 protected:
  // Binary mode lets the "\r\n" endings in the test text reach the reader unchanged.
  std::filesystem::path mime_folder(const std::string& name, const std::string& globs2) {
    auto folder = folder_ / name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "globs2", std::ios::binary) << globs2;
    return folder;
  }

  TemporaryFolder temporary_{"mime-table"};
  // Declared after temporary_, so it is initialized from an already constructed temporary folder.
  std::filesystem::path folder_ = temporary_.path;
};

TEST_F(MimeTableTest, ExtensionGlobsInDatabaseOrderEachTypeOnce) {
  // The missing folder has no globs2, and reading must skip it and still read the system folder.
  const std::filesystem::path folders[] = {
      mime_folder("user",
                  "# user's own\n"
                  "80:video/x-own:*.mp4\n"
                  "0:text/x-hidden:__NOGLOBS__\n"),
      folder_ / "missing",
      mime_folder("system",
                  "# generated\r\n"
                  "50:video/mp4:*.mp4\r\n"
                  "50:video/x-own:*.MP4:cs\n"
                  "50:text/x-hidden:*.txt\n"
                  "50:text/plain:*.txt\n"
                  "50:text/plain:*.TXT\n"
                  "50:application/x-pattern:*.[ab]\n"
                  "50:application/x-any:*.*\n"
                  "50:application/x-whole-name:README\n"
                  "50:application/x-tar-gz:*.tar.gz\n"
                  "50:application/gzip:*.gz\n"
                  "broken line\n"
                  "50::*.empty\n"
                  "\n"),
  };
  const MimeTable table = read_mime_table(folders);
  // "mp4" in any case gives the user's type first and video/mp4 once, since the system's "*.MP4"
  // line repeats video/x-own; "[ab]", "a" and "*" stay empty because pattern globs are skipped,
  // and "empty" because its line has no type.
  const struct {
    std::string_view extension;
    Types types;
  } cases[] = {
      {"mp4", {"video/x-own", "video/mp4"}},
      {"MP4", {"video/x-own", "video/mp4"}},
      {"Mp4", {"video/x-own", "video/mp4"}},
      {"txt", {"text/plain"}},  // the user's folder took the globs of text/x-hidden away
      {"gz", {"application/gzip"}},
      {"[ab]", {}},
      {"a", {}},
      {"*", {}},
      {"empty", {}},
      {"", {}},
      {"mkv", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(types_of(table, c.extension), c.types) << c.extension;
  }
}

TEST_F(MimeTableTest, NoDatabaseGivesAnEmptyTable) {
  // folder_ exists but holds no globs2 file, so neither folder adds anything.
  const std::filesystem::path folders[] = {folder_ / "missing", folder_};
  EXPECT_TRUE(read_mime_table(folders).types_by_extension.empty());
  EXPECT_TRUE(read_mime_table({}).types_by_extension.empty());
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
 public:
  // A null value unsets the variable instead of setting it.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }
  // Copying is deleted so that only one object puts the saved value back.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  // Empty when the variable was unset, so the destructor unsets it rather than setting it to an
  // empty string.
  std::optional<std::string> old_;
};

TEST(DesktopMimeFolders, FollowTheXdgVariables) {
  using Folders = std::vector<std::filesystem::path>;
  {
    // Each block's variables are restored at its closing brace, before the next block sets its
    // own.
    ScopedEnvironment home("HOME", "/home/u");
    ScopedEnvironment data_home("XDG_DATA_HOME", "/data/home");
    // Relative and empty entries are dropped, and the trailing slash of "/usr/share/" does not
    // appear in the result.
    ScopedEnvironment data_dirs("XDG_DATA_DIRS", "/opt/share:relative::/usr/share/");
    EXPECT_EQ(desktop_mime_folders(),
              (Folders{"/data/home/mime", "/opt/share/mime", "/usr/share/mime"}));
  }
  {
    ScopedEnvironment home("HOME", "/home/u");
    // An empty XDG_DATA_HOME counts as unset, so the user folder comes from HOME, and the unset
    // XDG_DATA_DIRS falls back to the two default folders.
    ScopedEnvironment data_home("XDG_DATA_HOME", "");
    ScopedEnvironment data_dirs("XDG_DATA_DIRS", nullptr);
    EXPECT_EQ(desktop_mime_folders(),
              (Folders{"/home/u/.local/share/mime", "/usr/local/share/mime", "/usr/share/mime"}));
  }
}

}  // namespace
