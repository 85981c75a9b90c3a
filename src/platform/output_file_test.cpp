#include "output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  TemporaryFolder temporary_{"output"};
  fs::path folder_ = temporary_.path;
};

std::string contents(const fs::path& path) {
  std::string text(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

TEST_F(OutputFileTest, PartsGoThroughTheBufferOrPastItByTheirSize) {
  struct Step {
    std::size_t part;
    std::uintmax_t on_disk;  // file size after the write
  };
  // Capacity 4.
  const Step steps[] = {
      {1, 0},   // smaller than the free space: buffered
      {3, 0},   // exactly the free space: buffered, the buffer is full
      {1, 4},   // larger than the free space: the buffer is written out, the part buffered
      {4, 9},   // the buffer (1) is written out, then the part as large as the capacity directly
      {2, 9},   // buffered
      {2, 9},   // exactly the free space again
      {0, 9},   // nothing
      {5, 18},  // the buffer (4), then the part directly
  };
  auto file = create_output_file((folder_ / "out").string(), *allocate_zeroed_bytes(4));
  ASSERT_TRUE(file) << file.error();
  std::string expected;
  char next = 'a';
  for (const auto& step : steps) {
    std::vector<std::uint8_t> part(step.part, static_cast<std::uint8_t>(next));
    expected.append(step.part, next++);
    ASSERT_TRUE(write_output(file.value(), part));
    EXPECT_EQ(fs::file_size(folder_ / "out"), step.on_disk) << "after a part of " << step.part;
  }
  ASSERT_TRUE(close_output(file.value()));
  EXPECT_EQ(contents(folder_ / "out"), expected);
}

TEST_F(OutputFileTest, AnExistingFileIsEmptiedNotAppendedTo) {
  std::ofstream(folder_ / "out") << "old contents";
  auto file = create_output_file((folder_ / "out").string(), *allocate_zeroed_bytes(8));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(fs::file_size(folder_ / "out"), 0u);
  const std::uint8_t part[] = {'n', 'e', 'w'};
  ASSERT_TRUE(write_output(file.value(), part));
  ASSERT_TRUE(close_output(file.value()));
  EXPECT_EQ(contents(folder_ / "out"), "new");
}

TEST_F(OutputFileTest, CreationFailuresNameTheCallAndTheReason) {
  struct Case {
    std::string path;
    std::string error;
  };
  std::string missing = (folder_ / "no such folder" / "out").string();
  // Neither is opened: a FIFO without a reader would hold the open for ever, a device would take
  // the bytes where no file keeps them.
  std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Refused also when the tests run as the superuser, who could write into it.
  std::string read_only = (folder_ / "read-only").string();
  std::ofstream(read_only) << "kept";
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const Case cases[] = {
      {missing, "open " + missing + ": No such file or directory"},
      {folder_.string(), "open " + folder_.string() + ": Is a directory"},
      {fifo, "the output file " + fifo + " is a FIFO, not a regular file"},
      {"/dev/null", "the output file /dev/null is a character device, not a regular file"},
      {read_only, "the output file " + read_only + " is read-only"},
      {(folder_ / "a").string() + std::string("\0b", 2),
       "open the output file: its path holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto file = create_output_file(c.path, *allocate_zeroed_bytes(1));
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(folder_ / "a"));
  EXPECT_EQ(contents(read_only), "kept");
}

TEST_F(OutputFileTest, AFileWithoutAnyWriteBitIsReadOnly) {
  const std::pair<unsigned, bool> modes[] = {
      {0444, true},  {0555, true},  {0, true},     {04555, true}, {0100444, true},
      {0644, false}, {0200, false}, {0020, false}, {0002, false}, {0666, false},
  };
  for (const auto& [mode, read_only] : modes) {
    EXPECT_EQ(is_read_only_mode(mode), read_only) << std::oct << mode;
  }
  // The path itself counts: a link to a read-only file is removed without touching the file.
  std::ofstream(folder_ / "read-only") << "kept";
  fs::permissions(folder_ / "read-only", fs::perms::owner_read | fs::perms::group_read);
  std::ofstream(folder_ / "writable") << "kept";
  fs::create_symlink(folder_ / "read-only", folder_ / "link");
  fs::create_directory(folder_ / "folder");
  fs::permissions(folder_ / "folder", fs::perms::owner_read | fs::perms::owner_exec);
  const std::pair<std::string, bool> files[] = {
      {"read-only", true}, {"writable", false}, {"link", false}, {"folder", false}, {"none", false},
  };
  for (const auto& [name, read_only] : files) {
    EXPECT_EQ(is_read_only_file((folder_ / name).string()), read_only) << name;
  }
}

TEST_F(OutputFileTest, WriteFailureIsReportedWithTheFileName) {
  std::string path = (folder_ / "out").string();
  auto file = create_output_file(path, *allocate_zeroed_bytes(4));
  ASSERT_TRUE(file) << file.error();
  // Behind the file's name, /dev/full refuses every write with "no space".
  file.value().descriptor = FileDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(file.value().descriptor.is_open()) << std::strerror(errno);
  const std::uint8_t small[] = {1};
  const std::uint8_t large[] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(write_output(file.value(), small));
  auto direct = write_output(file.value(), large);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "write " + path + ": No space left on device");
  auto closed = close_output(file.value());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "write " + path + ": No space left on device");
}

TEST_F(OutputFileTest, AFileNoLongerAtItsPlaceWhenClosedIsAFailure) {
  struct Case {
    std::string what;
    void (*change)(const fs::path& folder);  // in the folder that holds the file "out"
  };
  const Case cases[] = {
      {"the file removed", [](const fs::path& folder) { fs::remove(folder / "out"); }},
      {"its folder removed", [](const fs::path& folder) { fs::remove_all(folder); }},
      {"its folder renamed",
       [](const fs::path& folder) { fs::rename(folder, folder.string() + "-renamed"); }},
      {"another file in its place",
       [](const fs::path& folder) {
         fs::remove(folder / "out");
         std::ofstream(folder / "out") << "another";
       }},
  };
  for (const auto& c : cases) {
    fs::path folder = folder_ / "sub";
    fs::create_directory(folder);
    std::string path = (folder / "out").string();
    auto file = create_output_file(path, *allocate_zeroed_bytes(4));
    ASSERT_TRUE(file) << c.what << ": " << file.error();
    const std::uint8_t part[] = {1, 2};
    ASSERT_TRUE(write_output(file.value(), part)) << c.what;
    c.change(folder);
    auto closed = close_output(file.value());
    ASSERT_FALSE(closed) << c.what;
    EXPECT_EQ(closed.error(), "the output file " + path +
                                  " is gone: it or its folder was removed or moved during the "
                                  "conversion")
        << c.what;
    EXPECT_FALSE(file.value().descriptor.is_open()) << c.what;
    fs::remove_all(folder);
  }
}

TEST(ByteBuffer, IsZeroedAndTooLargeASizeIsNoBuffer) {
  auto buffer = allocate_zeroed_bytes(1000);
  ASSERT_TRUE(buffer);
  for (auto byte : buffer->span()) {
    ASSERT_EQ(byte, 0);
  }
  EXPECT_EQ(allocate_zeroed_bytes(0)->size, 0u);
  EXPECT_FALSE(allocate_zeroed_bytes(UINT64_MAX));
}

}  // namespace

// Under AddressSanitizer an impossible allocation should fail as it does in the program, not end
// the test run.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
