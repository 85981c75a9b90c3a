#include "run_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

// A run that ends without removing its folder, as a killed one does: a child process that makes
// its folder, leaves a file in it and exits at once, destroying nothing.
std::string folder_of_a_killed_run(const std::string& parent) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return {};
  }
  pid_t child = fork();
  if (child == 0) {
    auto made = make_run_folder(parent);
    std::string path = made ? made.value().path : "";
    std::ofstream(path + "/kept") << "/home/me/picked.mp4";
    (void)!write(pipe_ends[1], path.data(), path.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string path(4096, '\0');
  ssize_t length = read(pipe_ends[0], path.data(), path.size());
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return path;
}

TEST(RunFolder, IsPrivateHeldWhileInUseAndRemovedWithAllItHolds) {
  TemporaryFolder temporary("run-folder");
  const std::string parent = (temporary.path / "runtime" / "app").string();
  auto first = make_run_folder(parent);
  ASSERT_TRUE(first) << first.error();
  const std::string path = first.value().path;
  struct stat status {};
  ASSERT_EQ(stat(parent.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  fs::create_directory(path + "/inner");
  std::ofstream(path + "/inner/list") << "a path";

  // A second run beside it keeps the first one's folder and has its own.
  {
    auto second = make_run_folder(parent);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second.value().path, path);
    EXPECT_TRUE(fs::exists(path + "/inner/list"));
  }
  RunFolder moved = std::move(first).value();
  EXPECT_TRUE(fs::exists(path + "/inner/list"));
  moved = RunFolder();
  EXPECT_FALSE(fs::exists(path));
}

TEST(RunFolder, AKilledRunsFolderIsRemovedByTheNextRun) {
  TemporaryFolder temporary("run-folder");
  const std::string parent = (temporary.path / "app").string();
  const std::string killed = folder_of_a_killed_run(parent);
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(fs::exists(killed + "/kept"));
  // So is one whose run was killed before it had taken its lock.
  fs::create_directory(parent + "/run-nolock");
  // Whatever else is there is not the runs' to remove.
  fs::create_directory(parent + "/other");

  auto next = make_run_folder(parent);
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(parent + "/run-nolock"));
  EXPECT_TRUE(fs::exists(parent + "/other"));
}

TEST(RunFolder, AFolderThatCannotBeMadeIsNamedWithTheCause) {
  TemporaryFolder temporary("run-folder");
  const std::string file = (temporary.path / "file").string();
  std::ofstream(file) << "";
  const std::pair<std::string, std::string> cases[] = {
      {file, "mkdir " + file + ": Not a directory"},
      {file + "/app", "mkdir " + file + ": Not a directory"},
  };
  for (const auto& [parent, expected] : cases) {
    auto made = make_run_folder(parent);
    ASSERT_FALSE(made) << parent;
    EXPECT_EQ(made.error(), expected) << parent;
  }
}

}  // namespace
