#pragma once

// A folder of one run of the program's own, for files that must not outlive the run: made under a
// parent folder (made private to the user when missing) and held, through a lock in it, until the
// record is destroyed, which removes the folder with all it holds. A run that ended without
// removing its folder (it was killed, or crashed) leaves its lock free, and the next run that makes
// a folder under the same parent removes it. Runs at the same time each keep their own. Move-only;
// one thread at a time.

#include <string>

#include "file_descriptor.hpp"
#include "result.hpp"

struct RunFolder {
  RunFolder() = default;
  RunFolder(std::string folder, FileDescriptor held_lock);
  RunFolder(RunFolder&& other) noexcept = default;
  RunFolder& operator=(RunFolder&& other) noexcept;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // Empty when the record holds no folder.
  std::string path;
  // Open, and locked, as long as the folder is in use.
  FileDescriptor lock;
};

// Fails with the folder and the cause: "mkdir /run/user/1000/app: Not a directory".
Result<RunFolder> make_run_folder(const std::string& parent);
