#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>

namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, EachIsNewAndGoesWithAllItHolds) {
  fs::path first_path;
  {
    TemporaryFolder first("folder-test");
    TemporaryFolder second("folder-test");
    first_path = first.path;
    EXPECT_NE(first.path, second.path);
    for (const auto* folder : {&first, &second}) {
      EXPECT_TRUE(fs::is_directory(folder->path)) << folder->path;
      EXPECT_EQ(folder->path.parent_path(), fs::temp_directory_path()) << folder->path;
      EXPECT_TRUE(folder->path.filename().string().starts_with("orlin-folder-test-"))
          << folder->path;
      EXPECT_TRUE(fs::is_empty(folder->path)) << folder->path;
    }
    fs::create_directories(first.path / "sub" / "deeper");
    std::ofstream(first.path / "sub" / "deeper" / "clip.mp4") << "video";
    // A test that removes the folder itself leaves its record nothing to do.
    fs::remove_all(second.path);
  }
  EXPECT_FALSE(fs::exists(first_path));
}

TEST(TemporaryFolder, MovedTheFolderGoesWithItsLastHolder) {
  fs::path path;
  TemporaryFolder taken;
  {
    TemporaryFolder made("folder-test");
    path = made.path;
    taken = std::move(made);
    EXPECT_TRUE(made.path.empty());
  }
  // The record moved from has ended; the folder stays with its new holder.
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(taken.path, path);

  // Taking another folder gives up the one held before.
  TemporaryFolder other("folder-test");
  const fs::path other_path = other.path;
  taken = std::move(other);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(taken.path, other_path);
  {
    TemporaryFolder constructed(std::move(taken));
    EXPECT_TRUE(taken.path.empty());
    EXPECT_EQ(constructed.path, other_path);
    EXPECT_TRUE(fs::is_directory(other_path));
  }
  EXPECT_FALSE(fs::exists(other_path));
}

}  // namespace
