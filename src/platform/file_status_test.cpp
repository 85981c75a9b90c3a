/*
 * Tests query_file_status on a file in a temporary folder. Times set with utimensat must come back
 * as whole seconds dropped toward the past, and failures must name statx.
 */
#include "file_status.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temporary_folder.hpp"

namespace {

class FileStatusTest : public testing::Test {
 protected:
  TemporaryFolder temporary_{"file-status"};
  std::filesystem::path folder_ = temporary_.path;
};

TEST_F(FileStatusTest, TimesAreWholeSecondsDroppedTowardThePast) {
  const auto file = folder_ / "clip.mp4";
  std::ofstream(file) << "12345";
  const struct {
    struct timespec written;
    std::int64_t seconds;
  } cases[] = {
      {{1700000000, 999999999}, 1700000000},
      {{0, 500000000}, 0},
      {{-1, 500000000}, -1},  // half a second before 1970
      {{-86400, 0}, -86400},
  };
  for (const auto& c : cases) {
    const struct timespec times[2] = {c.written, c.written};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto status = query_file_status(file.string());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status.value().modified, c.seconds) << c.written.tv_sec << "." << c.written.tv_nsec;
    EXPECT_EQ(status.value().size, 5u);
  }
}

TEST_F(FileStatusTest, FailuresNameTheCall) {
  auto missing = query_file_status((folder_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "statx: No such file or directory");
  // The length 9 keeps the NUL inside the path, so query_file_status refuses it before statx runs.
  // The empty path fails in statx itself.
  EXPECT_FALSE(query_file_status(std::string("clip\0.mp4", 9)));
  EXPECT_FALSE(query_file_status(""));
}

}  // namespace
