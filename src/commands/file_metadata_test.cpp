/*
 * Tests the metadata command on real files in a temporary folder. The fixture writes a five-byte
 * clip.mp4 and sets its times to a fixed second, so len and modified have known values. Expected
 * MIME lists are read from the same desktop table the command uses, so the tests hold whatever
 * that table contains. Other tests cover names without a usable extension, symbolic links, a
 * folder, the root, the empty path and a file with no birth time.
 */
#include "file_metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "mime_table.hpp"
#include "temporary_folder.hpp"

namespace {

using nlohmann::json;

// Builds the array metadata should give for an extension, in the table's own order.
json table_types(std::string_view extension) {
  json types = json::array();
  for (const auto& type : mime_types_for_extension(desktop_mime_table(), extension)) {
    types.push_back(type);
  }
  return types;
}

// Unwraps a success reply; an error reply fails the expectation and yields a null JSON, so later
// checks fail instead of crashing.
json metadata_of(const std::string& path) {
  CommandReply reply = metadata(path);
  EXPECT_TRUE(std::holds_alternative<json>(reply)) << path;
  const json* value = std::get_if<json>(&reply);
  return value != nullptr ? *value : json();
}

class MetadataTest : public testing::Test {
 protected:
  void SetUp() override {
    clip_ = (folder_ / "clip.mp4").string();
    std::ofstream(clip_) << "12345";
    // Access and modification times are both set to 1600000000 s and 750000000 ns; the tests
    // expect modified to be the whole seconds, 1600000000.
    const struct timespec times[2] = {{1600000000, 750000000}, {1600000000, 750000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, clip_.c_str(), times, 0), 0);
  }

  TemporaryFolder temporary_{"metadata"};
  std::filesystem::path folder_ = temporary_.path;
  std::string clip_;
};

TEST_F(MetadataTest, ExistingFileWithKeysInOrder) {
  // SetUp made the file just before this point, so a birth time may fall slightly earlier; five
  // seconds of slack are allowed below it.
  const auto started = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  json reply = metadata_of(clip_);
  EXPECT_EQ(reply["name"], "clip.mp4");
  EXPECT_EQ(reply["len"], 5);
  EXPECT_EQ(reply["modified"], 1600000000);
  EXPECT_EQ(reply["mimes"], table_types("mp4"));
  EXPECT_EQ(reply["mimes"].at(0), "video/mp4");
  // The birth time, where the file system records one, is when the fixture made the file.
  if (!reply["created"].is_null()) {
    EXPECT_TRUE(reply["created"].is_number_integer());
    EXPECT_GE(reply["created"].get<std::int64_t>(), started - 5);
  }
  // The compact dump lists keys in ascending order, created first, because the reply is a sorted
  // JSON object.
  const std::string text = reply.dump();
  EXPECT_TRUE(text.starts_with("{\"created\":")) << text;
  EXPECT_LT(text.find("\"len\""), text.find("\"mimes\"")) << text;
  EXPECT_LT(text.find("\"mimes\""), text.find("\"modified\"")) << text;
  EXPECT_LT(text.find("\"modified\""), text.find("\"name\"")) << text;
}

// "CLIP.MP4" finds the same types as "mp4", and "archive.tar.gz" uses only the last extension; a
// leading-dot name, a name with no dot or ending in a dot, and an unknown extension each give an
// empty list.
TEST_F(MetadataTest, NameAndTypesComeFromTheText) {
  const struct {
    std::string file_name;
    json name;
    json mimes;
  } cases[] = {
      {"CLIP.MP4", "CLIP.MP4", table_types("mp4")},
      {"archive.tar.gz", "archive.tar.gz", table_types("gz")},
      {".hidden", ".hidden", json::array()},
      {"README", "README", json::array()},
      {"name.", "name.", json::array()},
      {"clip.no-such-extension", "clip.no-such-extension", json::array()},
  };
  for (const auto& c : cases) {
    // None of these exists, which the reply tells by three nulls.
    json reply = metadata_of((folder_ / c.file_name).string());
    EXPECT_EQ(reply, (json{{"created", nullptr},
                           {"len", nullptr},
                           {"mimes", c.mimes},
                           {"modified", nullptr},
                           {"name", c.name}}))
        << c.file_name;
  }
  // Keeps the gz row meaningful: it must compare a non-empty list, not two empty ones.
  EXPECT_NE(table_types("gz"), json::array());
}

TEST_F(MetadataTest, LinksFoldersAndPathsWithoutAFile) {
  // link.mkv points at clip.mp4, so its name and types come from the link's own text.
  std::filesystem::create_symlink(clip_, folder_ / "link.mkv");
  // broken.mp4 points at a file never created, so the query that follows links fails and len,
  // created and modified are null while name and types still come from the text.
  std::filesystem::create_symlink(folder_ / "gone.mp4", folder_ / "broken.mp4");
  std::filesystem::create_directory(folder_ / "holiday.2024");

  json link = metadata_of((folder_ / "link.mkv").string());
  EXPECT_EQ(link["name"], "link.mkv");
  EXPECT_EQ(link["mimes"], table_types("mkv"));
  EXPECT_EQ(link["len"], 5);  // the target's size and times
  EXPECT_EQ(link["modified"], 1600000000);

  json broken = metadata_of((folder_ / "broken.mp4").string());
  EXPECT_EQ(broken["name"], "broken.mp4");
  EXPECT_EQ(broken["mimes"], table_types("mp4"));
  EXPECT_TRUE(broken["len"].is_null());
  EXPECT_TRUE(broken["created"].is_null());
  EXPECT_TRUE(broken["modified"].is_null());

  // The trailing slash is passed over when finding the name, and a folder's status query succeeds,
  // so len and modified are filled.
  json folder = metadata_of((folder_ / "holiday.2024").string() + "/");
  EXPECT_EQ(folder["name"], "holiday.2024");
  EXPECT_TRUE(folder["len"].is_number_unsigned());
  EXPECT_TRUE(folder["modified"].is_number_integer());

  // The empty path has neither a file name nor a status, so only the empty mimes array is not
  // null.
  json empty = metadata_of("");
  EXPECT_EQ(empty, (json{{"created", nullptr},
                         {"len", nullptr},
                         {"mimes", json::array()},
                         {"modified", nullptr},
                         {"name", nullptr}}));

  // The root has no file name, but the query is still made for it.
  json root = metadata_of("/");
  EXPECT_TRUE(root["name"].is_null());
  EXPECT_EQ(root["mimes"], json::array());
  EXPECT_TRUE(root["len"].is_number_unsigned());
  EXPECT_TRUE(root["modified"].is_number_integer());

  // A file below a file does not exist.
  EXPECT_TRUE(metadata_of(clip_ + "/").at("len").is_null());
}

TEST(Metadata, NoBirthTimeGivesNullCreatedOnly) {
  // The kernel's process files record no birth time.
  json reply = metadata_of("/proc/self/status");
  EXPECT_TRUE(reply["created"].is_null());
  EXPECT_TRUE(reply["len"].is_number_unsigned());
  EXPECT_TRUE(reply["modified"].is_number_integer());
  EXPECT_EQ(reply["name"], "status");
}

}  // namespace
