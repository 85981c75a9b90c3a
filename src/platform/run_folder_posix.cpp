#include "run_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kRunPrefix[] = "run-";
constexpr char kLockName[] = "lock";

void remove_tree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

Result<void> make_private_folder(const std::string& path) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  if (error) {
    return Failure{"mkdir " + fs::path(path).parent_path().string() + ": " + error.message()};
  }
  if (mkdir(path.c_str(), 0700) == 0) {
    return {};
  }
  int cause = errno;
  struct stat status {};
  if (cause == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return {};
  }
  return system_failure("mkdir " + path, cause == EEXIST ? ENOTDIR : cause);
}

Result<FileDescriptor> open_lock(const std::string& path, int flags) {
  FileDescriptor lock(open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0600));
  if (!lock.is_open()) {
    return system_failure("open " + path, errno);
  }
  return lock;
}

// Whether the run that made the folder has ended: its lock is gone or no longer held. A folder is
// made and its lock taken under the parent's lock, which the caller holds, so a folder without a
// lock is no run's that is still starting.
bool run_has_ended(const std::string& folder) {
  FileDescriptor lock(open((folder + "/" + kLockName).c_str(), O_RDWR | O_CLOEXEC));
  if (!lock.is_open()) {
    return errno == ENOENT;
  }
  return flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

void remove_ended_runs(const std::string& parent) {
  std::vector<std::string> ended;
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto name = entry->path().filename().string();
    if (name.starts_with(kRunPrefix) && entry->is_directory(error) &&
        run_has_ended(entry->path().string())) {
      ended.push_back(entry->path().string());
    }
  }
  // What cannot be listed or removed now is tried again at the next start.
  for (const auto& folder : ended) {
    remove_tree(folder);
  }
}

}  // namespace

RunFolder::RunFolder(std::string folder, FileDescriptor held_lock)
    : path(std::move(folder)), lock(std::move(held_lock)) {}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept {
  if (this != &other) {
    RunFolder released(std::move(*this));
    path = std::move(other.path);
    lock = std::move(other.lock);
  }
  return *this;
}

RunFolder::~RunFolder() {
  if (!path.empty()) {
    // Removed while the lock is still held, so that no other run takes it for an ended one's
    // half-way.
    remove_tree(path);
  }
}

Result<RunFolder> make_run_folder(const std::string& parent) {
  if (auto made = make_private_folder(parent); !made) {
    return Failure{made.error()};
  }
  // Runs that start at the same time take turns here, so that none removes a folder that another
  // has made but not yet locked.
  auto parent_lock = open_lock(parent + "/" + kLockName, O_CREAT);
  if (!parent_lock) {
    return Failure{parent_lock.error()};
  }
  while (flock(parent_lock.value().get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return system_failure("flock " + parent + "/" + kLockName, errno);
    }
  }
  remove_ended_runs(parent);
  std::string name = parent + "/" + kRunPrefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) {
    return system_failure("mkdtemp " + parent + "/" + kRunPrefix + "XXXXXX", errno);
  }
  RunFolder folder(name, FileDescriptor());
  auto lock = open_lock(name + "/" + kLockName, O_CREAT | O_EXCL);
  if (!lock) {
    return Failure{lock.error()};
  }
  if (flock(lock.value().get(), LOCK_EX | LOCK_NB) != 0) {
    return system_failure("flock " + name + "/" + kLockName, errno);
  }
  folder.lock = std::move(lock).value();
  return folder;
}
