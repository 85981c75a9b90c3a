#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_descriptor.hpp"
#include "file_kind.hpp"
#include "file_watcher.hpp"

namespace {

enum class RequestKind { kConfigure, kWatch, kUnwatch, kStop };

struct WatcherRequest {
  RequestKind kind;
  std::string path;
  // For a watch request the path now watched; empty for the others.
  std::promise<Result<std::string>> answer;
};

// One watched path: the folder that holds it is watched under `descriptor`, and only entries
// called `name` concern it.
struct PathWatch {
  std::string path;
  std::string name;
  int descriptor;
};

// The changes that can concern a file of the watched folder. The last-access time is left out,
// so reading a file reports nothing. Events of an entry that has been unlinked are not wanted.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

struct WatcherShared {
  explicit WatcherShared(FileDescriptor wake_event) : wake(std::move(wake_event)) {}

  // Written by the requester, read by the watcher's thread when `wake` says there is more.
  std::mutex mutex;
  std::deque<WatcherRequest> requests;
  bool ended = false;
  FileDescriptor wake;
};

namespace {

bool same_path(const std::string& a, const std::string& b) {
  // Component by component: "/a//b" and "/a/b" are the same path.
  return std::filesystem::path(a) == std::filesystem::path(b);
}

// The absolute form of the path, with any trailing separator dropped so that its last component
// is the entry's own name.
Result<std::string> absolute_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return Failure{"the path holds a NUL character"};
  }
  std::string absolute(path);
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    if (error) {
      return Failure{"getcwd: " + error.message()};
    }
    absolute = (current / absolute).string();
  }
  while (absolute.size() > 1 && absolute.back() == '/') {
    absolute.pop_back();
  }
  return absolute;
}

Result<void> require_file_or_folder(const std::string& path) {
  auto kind = query_file_kind(path);
  if (!kind) {
    return Failure{kind.error()};
  }
  if (kind.value() == FileKind::kOther) {
    return Failure{path + " is neither a file nor a folder"};
  }
  return {};
}

Result<std::future<Result<std::string>>> post_request(WatcherShared& shared, RequestKind kind,
                                                      std::string path) {
  std::future<Result<std::string>> answer;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.ended) {
      return Failure{"the watcher's thread has ended"};
    }
    shared.requests.push_back(WatcherRequest{kind, std::move(path), {}});
    answer = shared.requests.back().answer.get_future();
  }
  std::uint64_t one = 1;
  while (write(shared.wake.get(), &one, sizeof one) < 0) {
    // EAGAIN means the counter is full, so the thread has a wake-up pending already.
    if (errno == EAGAIN) {
      break;
    }
    if (errno != EINTR) {
      return system_failure("write eventfd", errno);
    }
  }
  return answer;
}

Result<std::string> wait_answer(std::future<Result<std::string>> answer) {
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return Failure{"the watcher's thread ended before it answered"};
  }
}

Result<std::string> request(FileWatcher& watcher, RequestKind kind, std::string path) {
  if (!watcher.shared) {
    return Failure{"the watcher has been stopped"};
  }
  auto answer = post_request(*watcher.shared, kind, std::move(path));
  if (!answer) {
    return Failure{answer.error()};
  }
  return wait_answer(std::move(answer).value());
}

// The watcher's thread: its watches and its callback, which it alone uses.
// The callback comes first so that it is released last, when the descriptors are closed.
struct WatcherThread {
  WatchCallback callback;
  std::shared_ptr<WatcherShared> shared;
  FileDescriptor inotify;
  std::vector<PathWatch> watches;

  void report(WatchReport report) noexcept {
    try {
      callback(std::move(report));
    } catch (...) {
      // A report that could not be made (out of memory) is lost; the watch goes on.
    }
  }

  std::string watched_paths() const {
    std::string paths;
    for (const auto& watch : watches) {
      paths += paths.empty() ? "" : ", ";
      paths += watch.path;
    }
    return paths.empty() ? "no path" : paths;
  }

  bool folder_in_use(int descriptor) const {
    for (const auto& watch : watches) {
      if (watch.descriptor == descriptor) {
        return true;
      }
    }
    return false;
  }

  Result<std::string> start_watch(const std::string& path) {
    if (auto checked = require_file_or_folder(path); !checked) {
      return Failure{checked.error()};
    }
    auto slash = path.rfind('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    int descriptor = inotify_add_watch(inotify.get(), folder.c_str(), kFolderEvents);
    if (descriptor < 0) {
      return system_failure("inotify_add_watch " + folder, errno);
    }
    for (const auto& watch : watches) {
      if (same_path(watch.path, path)) {
        return path;
      }
    }
    watches.push_back(PathWatch{path, std::move(name), descriptor});
    return path;
  }

  void end_watch(const std::string& path) {
    std::vector<int> released;
    std::erase_if(watches, [&](const PathWatch& watch) {
      if (!same_path(watch.path, path)) {
        return false;
      }
      released.push_back(watch.descriptor);
      return true;
    });
    for (int descriptor : released) {
      if (!folder_in_use(descriptor)) {
        inotify_rm_watch(inotify.get(), descriptor);
      }
    }
  }

  // Handles the requests made so far, in order; false once a stop request has been handled.
  bool handle_requests() {
    std::uint64_t count = 0;
    (void)read(shared->wake.get(), &count, sizeof count);
    std::deque<WatcherRequest> taken;
    {
      std::lock_guard lock(shared->mutex);
      taken.swap(shared->requests);
    }
    for (auto& request : taken) {
      switch (request.kind) {
        case RequestKind::kConfigure:
          request.answer.set_value(std::string());
          break;
        case RequestKind::kWatch:
          request.answer.set_value(start_watch(request.path));
          break;
        case RequestKind::kUnwatch:
          end_watch(request.path);
          request.answer.set_value(std::string());
          break;
        case RequestKind::kStop:
          // Requests after a stop are left unanswered, which their requesters learn.
          return false;
      }
    }
    return true;
  }

  static ChangeKind change_kind(std::uint32_t mask) {
    if ((mask & IN_CREATE) != 0) {
      return CreateChange{};
    }
    if ((mask & IN_DELETE) != 0) {
      return RemoveChange{};
    }
    if ((mask & IN_MOVED_FROM) != 0) {
      return ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kFrom};
    }
    if ((mask & IN_MOVED_TO) != 0) {
      return ModifyChange{.kind = ModifyKind::kRename, .rename = RenameMode::kTo};
    }
    return ModifyChange{};
  }

  void handle_event(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      report(WatchFailure{"changes were lost (the event queue overflowed) while watching " +
                          watched_paths()});
      return;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      // The folder's watch is gone (the folder was removed, or we removed the watch).
      std::erase_if(watches, [&](const PathWatch& watch) { return watch.descriptor == event.wd; });
      return;
    }
    if (event.len == 0) {
      return;
    }
    std::string_view name(event.name);
    for (const auto& watch : watches) {
      if (watch.descriptor == event.wd && watch.name == name) {
        report(WatchChange{change_kind(event.mask), {watch.path}});
      }
    }
  }

  // Reads and handles the events that are ready; false when the queue cannot be read.
  bool handle_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length = read(inotify.get(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        return true;
      }
      report(WatchFailure{system_failure("read inotify", errno).message + " while watching " +
                          watched_paths()});
      return false;
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      handle_event(*event);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return true;
  }

  void run() {
    // A report written to a closed standard-error pipe must fail as a write, not end the
    // process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
      pollfd ready[2] = {{shared->wake.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        report(WatchFailure{system_failure("poll", errno).message + " while watching " +
                            watched_paths()});
        break;
      }
      if (ready[0].revents != 0 && !handle_requests()) {
        break;
      }
      if (ready[1].revents != 0 && !handle_events()) {
        break;
      }
    }
    std::deque<WatcherRequest> unanswered;
    {
      std::lock_guard lock(shared->mutex);
      shared->ended = true;
      unanswered.swap(shared->requests);
    }
  }
};

}  // namespace

FileWatcher::FileWatcher(std::shared_ptr<WatcherShared> watcher_shared)
    : shared(std::move(watcher_shared)) {}

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept {
  if (this != &other) {
    FileWatcher released(std::move(*this));
    shared = std::move(other.shared);
  }
  return *this;
}

FileWatcher::~FileWatcher() {
  if (shared) {
    // A watcher whose thread has ended has nothing to stop.
    (void)post_request(*shared, RequestKind::kStop, std::string());
  }
}

Result<FileWatcher> start_watcher(WatchCallback callback) {
  FileDescriptor inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) {
    return system_failure("inotify_init1", errno);
  }
  FileDescriptor wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) {
    return system_failure("eventfd", errno);
  }
  auto shared = std::make_shared<WatcherShared>(std::move(wake));
  try {
    // The thread owns its state; nothing joins it.
    std::thread([](WatcherThread thread) { thread.run(); },
                WatcherThread{std::move(callback), shared, std::move(inotify), {}})
        .detach();
  } catch (const std::system_error& error) {
    return Failure{std::string("start the watcher's thread: ") + error.what()};
  }
  return FileWatcher(std::move(shared));
}

Result<bool> configure_watcher(FileWatcher& watcher, WatcherConfig config) {
  (void)config;
  auto answer = request(watcher, RequestKind::kConfigure, std::string());
  if (!answer) {
    return Failure{answer.error()};
  }
  return false;
}

Result<void> watch_path(FileWatcher& watcher, std::string_view path) {
  auto absolute = absolute_path(path);
  if (!absolute) {
    return Failure{absolute.error()};
  }
  if (auto checked = require_file_or_folder(absolute.value()); !checked) {
    return checked;
  }
  auto confirmed = request(watcher, RequestKind::kWatch, absolute.value());
  if (!confirmed) {
    return Failure{confirmed.error()};
  }
  if (!same_path(confirmed.value(), absolute.value())) {
    return Failure{"the watcher confirmed " + confirmed.value() + " instead of " +
                   absolute.value()};
  }
  return {};
}

Result<void> unwatch_path(FileWatcher& watcher, std::string_view path) {
  auto absolute = absolute_path(path);
  if (!absolute) {
    return Failure{absolute.error()};
  }
  if (!watcher.shared) {
    return Failure{"the watcher has been stopped"};
  }
  auto posted = post_request(*watcher.shared, RequestKind::kUnwatch, std::move(absolute).value());
  if (!posted) {
    return Failure{posted.error()};
  }
  return {};
}

void stop_watcher(FileWatcher watcher) {
  // Releasing the watcher asks its thread to stop.
  (void)watcher;
}
