#pragma once

// A folder of a test's own under the system's temporary folder: made when the record is made,
// named "orlin-NAME-" and six random characters, and removed with all it holds when the record
// is destroyed. Move-only; a default record holds no folder. A folder that cannot be made is
// thrown as std::filesystem::filesystem_error, which fails the test that asked for it.

#include <filesystem>
#include <string_view>

struct TemporaryFolder {
  TemporaryFolder() = default;
  explicit TemporaryFolder(std::string_view name);
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  // Empty when the record holds no folder.
  std::filesystem::path path;
};
