#include "file_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "file_descriptor.hpp"
#include "file_kind.hpp"

namespace {

// One watched path of a watcher: the folder that holds it is watched under `descriptor`, and only
// entries called `name` concern it.
struct PathWatch {
  std::string path;
  std::string name;
  int descriptor;
};

// The changes that can concern a file of the watched folder. The last-access time is left out,
// so reading a file reports nothing. Events of an entry that has been unlinked are not wanted.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

struct WatchHub;

}  // namespace

struct WatcherShared {
  // Called and released on the hub's thread only, once the watcher has been made.
  WatchCallback callback;
  std::shared_ptr<WatchHub> hub;
  // Guarded by the hub's mutex.
  std::vector<PathWatch> watches;
  bool ended = false;
  // Its owner has released it: reports still queued for it are dropped.
  bool stopped = false;
};

namespace {

// A watcher that an entry of a watched folder concerns, and the path it watches there.
struct FolderEntry {
  std::shared_ptr<WatcherShared> watcher;
  std::string path;
  // The path named nothing once the entry was in force, and was reported removed then. The
  // kernel's own event of that departure may still come, and is dropped: the next event of the
  // name that is a departure, unless an arrival comes first.
  bool reported_gone = false;
};

// A report for the thread to make or, without one, a callback for it to release. Queued in the
// order the events were read, so a watcher's reports keep the order of its changes and come before
// its release.
struct Delivery {
  std::shared_ptr<WatcherShared> watcher;
  std::optional<WatchReport> report;
};

// The process's one inotify instance and the thread that reads it, shared by every watcher.
struct WatchHub {
  WatchHub(FileDescriptor instance, FileDescriptor wake_event)
      : inotify(std::move(instance)), wake(std::move(wake_event)) {}

  FileDescriptor inotify;
  // Tells the thread that there are deliveries queued.
  FileDescriptor wake;
  std::mutex mutex;
  // Guarded by mutex: the kernel's watch of each folder in use, with the watchers of its entries
  // by entry name. A folder's watch is removed when its last entry goes.
  std::unordered_map<int, std::multimap<std::string, FolderEntry>> folders;
  // Guarded by mutex, as is every read of the instance: the events of a read are matched to the
  // entries at once, so an entry entered later gets none of the changes read before it.
  alignas(inotify_event) char buffer[64 * 1024];
  // Guarded by mutex: what the thread is to deliver, in order.
  std::deque<Delivery> deliveries;
  // Guarded by mutex: the instance is read no more, since it failed or the program is ending. No
  // watch is entered, and the thread may have ended: a watcher's last owner releases its callback.
  bool reading_ended = false;
  // Guarded by mutex: the program is ending; the thread ends once it has delivered what is queued.
  bool ending = false;
  // The thread of the hub that failed before this one was made, which may still be delivering that
  // hub's last reports. Joined by this hub's thread before it reads, so that one join of the newest
  // thread waits for them all, and calls of the two never overlap.
  std::thread previous_thread;
};

// Where the running hub and its thread are kept; never destroyed, since a process that exits
// without end_file_watchers (a test) still has the thread running.
struct HubSlot {
  std::mutex mutex;
  std::shared_ptr<WatchHub> hub;
  std::thread thread;
  // Once the watchers are ended for the process's end, no hub is made again.
  bool closed = false;
};

HubSlot& hub_slot() {
  static auto* slot = new HubSlot;
  return *slot;
}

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

// Their callers hold the hub's mutex.

std::string watched_paths(const WatcherShared& watcher) {
  std::string paths;
  for (const auto& watch : watcher.watches) {
    paths += paths.empty() ? "" : ", ";
    paths += watch.path;
  }
  return paths.empty() ? "no path" : paths;
}

void remove_entry(WatchHub& hub, const WatcherShared& watcher, const PathWatch& watch) {
  auto folder = hub.folders.find(watch.descriptor);
  if (folder == hub.folders.end()) {
    return;
  }
  auto [first, last] = folder->second.equal_range(watch.name);
  auto entry = std::find_if(first, last, [&](const auto& named) {
    return named.second.watcher.get() == &watcher && named.second.path == watch.path;
  });
  if (entry != last) {
    folder->second.erase(entry);
  }
  if (folder->second.empty()) {
    // Fails only when the kernel has dropped the watch already; its IN_IGNORED then finds nothing.
    inotify_rm_watch(hub.inotify.get(), watch.descriptor);
    hub.folders.erase(folder);
  }
}

// Every watcher with a path in force, once each.
std::vector<std::shared_ptr<WatcherShared>> live_watchers(const WatchHub& hub) {
  std::vector<std::shared_ptr<WatcherShared>> live;
  std::unordered_set<const WatcherShared*> seen;
  for (const auto& [descriptor, entries] : hub.folders) {
    for (const auto& [name, entry] : entries) {
      if (seen.insert(entry.watcher.get()).second) {
        live.push_back(entry.watcher);
      }
    }
  }
  return live;
}

void end_watches(WatchHub& hub, WatcherShared& watcher) {
  for (const auto& watch : watcher.watches) {
    remove_entry(hub, watcher, watch);
  }
  watcher.watches.clear();
  watcher.ended = true;
}

void wake_thread(const WatchHub& hub) {
  std::uint64_t one = 1;
  // EAGAIN means the counter is full, so the thread has a wake-up pending already.
  while (write(hub.wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void queue_report(WatchHub& hub, std::shared_ptr<WatcherShared> watcher, WatchReport report) {
  hub.deliveries.push_back(Delivery{std::move(watcher), std::move(report)});
}

void queue_release(WatchHub& hub, std::shared_ptr<WatcherShared> watcher) {
  hub.deliveries.push_back(Delivery{std::move(watcher), std::nullopt});
}

ChangeKind change_kind(std::uint32_t mask) {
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

// Queues what the event means to the entries as they stand now.
void resolve_event(WatchHub& hub, const inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    // The queue is the whole instance's, so every watch may have lost a change.
    for (auto& watcher : live_watchers(hub)) {
      auto description = "changes were lost (the event queue overflowed) while watching " +
                         watched_paths(*watcher);
      queue_report(hub, std::move(watcher), WatchFailure{std::move(description)});
    }
    return;
  }
  if ((event.mask & IN_IGNORED) != 0) {
    // The kernel dropped the folder's watch (the folder was removed, or its file system
    // unmounted), or we removed it. Its paths can no longer be watched; a watcher left with none
    // ends, so that its owner learns it instead of waiting for ever.
    auto folder = hub.folders.find(event.wd);
    if (folder == hub.folders.end()) {
      return;
    }
    for (auto& [name, entry] : folder->second) {
      auto& watches = entry.watcher->watches;
      std::erase_if(watches, [&](const PathWatch& watch) { return watch.descriptor == event.wd; });
      if (watches.empty() && !entry.watcher->ended) {
        entry.watcher->ended = true;
        queue_release(hub, entry.watcher);
      }
    }
    hub.folders.erase(folder);
    return;
  }
  if (event.len == 0) {
    return;
  }
  auto folder = hub.folders.find(event.wd);
  if (folder == hub.folders.end()) {
    return;
  }
  const bool departure = (event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
  const bool arrival = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  auto [first, last] = folder->second.equal_range(std::string(event.name));
  for (auto entry = first; entry != last; ++entry) {
    if (entry->second.reported_gone && (departure || arrival)) {
      entry->second.reported_gone = false;
      // A name departs once between two arrivals, so this is the departure reported already.
      if (departure) {
        continue;
      }
    }
    queue_report(hub, entry->second.watcher,
                 WatchChange{change_kind(event.mask), {entry->second.path}});
  }
}

// Reads the events that are ready and queues what they mean; the bytes read, none when none were
// ready.
Result<std::size_t> read_events(WatchHub& hub) {
  ssize_t length = 0;
  do {
    length = read(hub.inotify.get(), hub.buffer, sizeof hub.buffer);
  } while (length < 0 && errno == EINTR);
  if (length < 0) {
    if (errno == EAGAIN) {
      return std::size_t{0};
    }
    return system_failure("read inotify", errno);
  }
  for (ssize_t offset = 0; offset < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(hub.buffer + offset);
    resolve_event(hub, *event);
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return static_cast<std::size_t>(length);
}

// Matches the events queued when it is called to the entries as they stand, before a request
// changes them, and wakes the thread to deliver what that queued. Only what was queued then is
// read: what comes meanwhile is a later change, and files written without pause would otherwise
// keep this reading, and the lock held, for ever. Runs on the requesting thread.
Result<void> read_queued_events(WatchHub& hub) {
  if (hub.reading_ended) {
    return {};
  }
  int queued = 0;
  if (ioctl(hub.inotify.get(), FIONREAD, &queued) != 0) {
    return system_failure("ioctl FIONREAD inotify", errno);
  }
  std::size_t left = queued > 0 ? static_cast<std::size_t>(queued) : 0;
  bool read_any = false;
  while (left > 0) {
    auto outcome = read_events(hub);
    if (!outcome) {
      // The thread meets the same failure at its next read, and ends every watch.
      return Failure{outcome.error()};
    }
    if (outcome.value() == 0) {
      break;
    }
    read_any = true;
    left -= std::min(left, outcome.value());
  }
  if (read_any) {
    wake_thread(hub);
  }
  return {};
}

// What follows runs on the hub's thread.

void report(WatcherShared& watcher, WatchReport report) noexcept {
  try {
    if (watcher.callback) {
      watcher.callback(std::move(report));
    }
  } catch (...) {
    // A report that could not be made (out of memory) is lost; the watch goes on.
  }
}

void release_callback(WatcherShared& watcher) noexcept {
  // Releasing the callback may wait, as the watch task's channel does while its slot is full,
  // until the task has taken its change; so never under the mutex.
  WatchCallback released = std::exchange(watcher.callback, nullptr);
}

void deliver(WatchHub& hub) {
  for (;;) {
    Delivery next;
    {
      std::lock_guard lock(hub.mutex);
      if (hub.deliveries.empty()) {
        return;
      }
      next = std::move(hub.deliveries.front());
      hub.deliveries.pop_front();
      // Taken up under the lock, where a release marks its watcher: the only call that can begin
      // after a release is one taken up before it.
      if (next.report && next.watcher->stopped) {
        continue;
      }
    }
    // Outside the mutex: a callback may hold the thread, and requests must not wait for it.
    if (next.report) {
      report(*next.watcher, std::move(*next.report));
    } else {
      release_callback(*next.watcher);
    }
  }
}

// The instance cannot be read any more: every watcher with a path in force is told, then ends, as
// does the thread. The next watcher to start makes a new instance.
void fail_hub(WatchHub& hub, const std::string& failure) {
  {
    auto& slot = hub_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.hub.get() == &hub) {
      slot.hub = nullptr;
    }
  }
  {
    std::lock_guard lock(hub.mutex);
    hub.reading_ended = true;
    for (auto& watcher : live_watchers(hub)) {
      queue_report(hub, watcher,
                   WatchFailure{failure + " while watching " + watched_paths(*watcher)});
      end_watches(hub, *watcher);
      queue_release(hub, std::move(watcher));
    }
  }
  deliver(hub);
}

void run_hub(const std::shared_ptr<WatchHub>& hub) {
  if (hub->previous_thread.joinable()) {
    hub->previous_thread.join();
  }
  // A report written to a closed standard-error pipe must fail as a write, not end the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (;;) {
    pollfd ready[2] = {{hub->wake.get(), POLLIN, 0}, {hub->inotify.get(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail_hub(*hub, system_failure("poll", errno).message);
      return;
    }
    if (ready[0].revents != 0) {
      std::uint64_t count = 0;
      (void)read(hub->wake.get(), &count, sizeof count);
    }
    if (ready[1].revents != 0) {
      Result<std::size_t> outcome = std::size_t{0};
      {
        std::lock_guard lock(hub->mutex);
        outcome = read_events(*hub);
      }
      if (!outcome) {
        fail_hub(*hub, outcome.error());
        return;
      }
    }
    deliver(*hub);
    std::lock_guard lock(hub->mutex);
    if (hub->ending && hub->deliveries.empty()) {
      return;
    }
  }
}

// The running hub, made with its thread on first use; later watchers share it.
Result<std::shared_ptr<WatchHub>> running_hub() {
  auto& slot = hub_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.hub) {
    return slot.hub;
  }
  if (slot.closed) {
    return Failure{"the program is ending: no file is watched any more"};
  }
  FileDescriptor inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (inotify.get() < 0) {
    return system_failure("inotify_init1", errno);
  }
  FileDescriptor wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) {
    return system_failure("eventfd", errno);
  }
  auto hub = std::make_shared<WatchHub>(std::move(inotify), std::move(wake));
  // The slot's thread, if any, is that of a hub that failed.
  hub->previous_thread = std::move(slot.thread);
  try {
    slot.thread = std::thread(run_hub, hub);
  } catch (const std::system_error& error) {
    slot.thread = std::move(hub->previous_thread);
    return Failure{std::string("start the watcher's thread: ") + error.what()};
  }
  slot.hub = hub;
  return hub;
}

void stop(const std::shared_ptr<WatcherShared>& watcher) {
  auto& hub = *watcher->hub;
  bool wake = false;
  {
    std::lock_guard lock(hub.mutex);
    watcher->stopped = true;
    if (!watcher->ended) {
      end_watches(hub, *watcher);
      // Without a thread there is nobody to release the callback but the watcher's last owner;
      // such a watcher never watched, so its callback holds no change.
      if (!hub.reading_ended) {
        queue_release(hub, watcher);
        wake = true;
      }
    }
  }
  if (wake) {
    wake_thread(hub);
  }
}

Result<void> require_running(const WatcherShared& watcher) {
  // A watch entered into a hub that is read no more would never be reported.
  if (watcher.ended || watcher.hub->reading_ended) {
    return Failure{"the watcher's thread has ended"};
  }
  return {};
}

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
    stop(shared);
  }
}

Result<FileWatcher> start_watcher(WatchCallback callback) {
  auto hub = running_hub();
  if (!hub) {
    return Failure{hub.error()};
  }
  auto shared = std::make_shared<WatcherShared>();
  shared->callback = std::move(callback);
  shared->hub = std::move(hub).value();
  return FileWatcher(std::move(shared));
}

Result<bool> configure_watcher(FileWatcher& watcher, WatcherConfig config) {
  (void)config;
  if (!watcher.shared) {
    return Failure{"the watcher has been stopped"};
  }
  std::lock_guard lock(watcher.shared->hub->mutex);
  if (auto running = require_running(*watcher.shared); !running) {
    return Failure{running.error()};
  }
  return false;
}

Result<void> watch_path(FileWatcher& watcher, std::string_view path) {
  auto absolute = absolute_path(path);
  if (!absolute) {
    return Failure{absolute.error()};
  }
  const std::string& watched = absolute.value();
  if (auto checked = require_file_or_folder(watched); !checked) {
    return checked;
  }
  if (!watcher.shared) {
    return Failure{"the watcher has been stopped"};
  }
  auto& shared = *watcher.shared;
  auto& hub = *shared.hub;
  // The kernel's watch is added and entered under one lock, so that the thread handles an
  // IN_IGNORED of the folder only once the entry is there to be ended.
  std::lock_guard lock(hub.mutex);
  // A change made before this call may still be queued, for a folder that is watched already; it
  // is matched now, so that the new entry never gets it.
  if (auto drained = read_queued_events(hub); !drained) {
    return drained;
  }
  if (auto running = require_running(shared); !running) {
    return running;
  }
  for (const auto& watch : shared.watches) {
    if (same_path(watch.path, watched)) {
      return {};
    }
  }
  auto slash = watched.rfind('/');
  std::string folder = slash == 0 ? "/" : watched.substr(0, slash);
  std::string name = watched.substr(slash + 1);
  // For a folder watched already, the kernel gives its watch's descriptor again. It would also
  // clear the watch's events before setting them anew, and lose a change of the folder made
  // meanwhile; IN_MASK_ADD only adds them, and they are always the same.
  int descriptor =
      inotify_add_watch(hub.inotify.get(), folder.c_str(), kFolderEvents | IN_MASK_ADD);
  if (descriptor < 0) {
    return system_failure("inotify_add_watch " + folder, errno);
  }
  auto& entry = hub.folders[descriptor].emplace(name, FolderEntry{watcher.shared, watched})->second;
  shared.watches.push_back(PathWatch{watched, std::move(name), descriptor});
  // The path may have gone since it was examined above: before the drain, its departure was
  // matched to the entries without this one; before the kernel's watch of a folder not watched
  // yet, it made no event at all. Either way the entry would wait for ever, so a path that no
  // longer names a file or folder is reported removed now, as its removal would have been.
  if (!require_file_or_folder(watched)) {
    entry.reported_gone = true;
    queue_report(hub, watcher.shared, WatchChange{RemoveChange{}, {watched}});
    wake_thread(hub);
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
  auto& shared = *watcher.shared;
  std::lock_guard lock(shared.hub->mutex);
  // A path whose folder the kernel has dropped is no longer watched: nothing to do.
  std::erase_if(shared.watches, [&](const PathWatch& watch) {
    if (!same_path(watch.path, absolute.value())) {
      return false;
    }
    remove_entry(*shared.hub, shared, watch);
    return true;
  });
  return {};
}

void end_file_watchers() {
  std::shared_ptr<WatchHub> hub;
  std::thread thread;
  {
    auto& slot = hub_slot();
    std::lock_guard lock(slot.mutex);
    slot.closed = true;
    hub = std::move(slot.hub);
    thread = std::move(slot.thread);
  }
  if (hub) {
    {
      std::lock_guard lock(hub->mutex);
      for (auto& watcher : live_watchers(*hub)) {
        end_watches(*hub, *watcher);
        queue_release(*hub, std::move(watcher));
      }
      hub->ending = true;
      // From now on a watcher's last owner releases its callback, as with a hub that failed.
      hub->reading_ended = true;
    }
    wake_thread(*hub);
  }
  if (thread.joinable()) {
    thread.join();
  }
}
