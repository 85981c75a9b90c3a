/*
 * Finds or makes the web view's data folder and returns its path, or a failure naming the folder
 * and the system's reason.
 */
#include "data_folder.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <memory>

Result<std::string> prepare_data_folder(std::string_view identifier) {
  std::string name(identifier);
  std::unique_ptr<char, decltype(&g_free)> joined(
      g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr), g_free);
  std::string folder = joined.get();
  // Whatever is already at the path is left alone and used.
  if (g_file_test(folder.c_str(), G_FILE_TEST_EXISTS)) {
    return folder;
  }
  // 0700 leaves the folder to its owner alone.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    // errno is saved before building the message, which could change it.
    int error = errno;
    return Failure{"cannot create the data folder " + folder + ": " + std::strerror(error)};
  }
  return folder;
}
