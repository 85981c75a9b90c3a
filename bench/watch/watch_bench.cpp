// Starts many watch tasks, each on a file in a folder of its own, reports what the idle watches
// cost, then changes every watched file and reports how long each answer took. A watch that
// answers before its file has changed has failed; the first such answer is shown.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "task_runtime.hpp"
#include "watch_task.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Counts the entries of a /proc folder: threads under task, open descriptors under fd.
std::size_t entries_of(const char* folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// The process's inotify instances, and the kernel watches that they hold.
struct InotifyUse {
  std::size_t instances = 0;
  std::size_t watches = 0;
};

// Each descriptor whose link names an inotify instance counts once, and its fdinfo holds one
// "inotify wd:" line per kernel watch. A descriptor that closes mid-walk fails its read_symlink
// and is skipped.
InotifyUse inotify_use() {
  InotifyUse use;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != "anon_inode:inotify" || error) {
      continue;
    }
    ++use.instances;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("inotify wd:", 0) == 0) {
        ++use.watches;
      }
    }
  }
  return use;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      // The number after the six characters of "VmRSS:" is in KiB; atol skips the padding and
      // stops at " kB". A missing line gives 0.
      return std::atol(line.c_str() + 6);
    }
  }
  return 0;
}

// User plus system time of the whole process, all threads together.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// When the reply arrived, and its error text; empty for a success reply.
struct Answer {
  Clock::time_point at;
  std::string failure;
};

struct Watch {
  fs::path file;
  std::future<Answer> answered;
};

bool answered(const Watch& watch) {
  // A zero wait only polls; it never blocks.
  return watch.answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string pattern = (fs::temp_directory_path() / "watch-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  // A window whose events are dropped and always succeed, since no page listens.
  auto window = std::make_shared<const CallingWindow>(CallingWindow{
      "main",
      [](std::string_view, const nlohmann::json&) { return std::optional<std::string>(); }});
  // The pool is touched before the baselines, so threads and descriptors it makes for itself are
  // not charged to the watches.
  task_pool();
  const auto threads_before = entries_of("/proc/self/task");
  const auto descriptors_before = entries_of("/proc/self/fd");
  const auto memory_before = resident_kib();

  std::vector<Watch> watches;
  for (int i = 0; i < count; ++i) {
    // A folder each, so that the kernel's watches of the folders count the watches in force.
    auto file = folder / std::to_string(i) / "clip.mp4";
    fs::create_directory(file.parent_path());
    std::ofstream(file) << "video";
    // std::function needs a copyable callable, and a promise cannot be copied, so it is shared
    // instead.
    auto answer = std::make_shared<std::promise<Answer>>();
    watches.push_back(Watch{file, answer->get_future()});
    spawn_task(watch_task(
        CommandCall{"watch", {{"path", file.string()}}, window, [answer](CommandReply reply) {
                      const auto* error = std::get_if<CommandError>(&reply);
                      answer->set_value(Answer{Clock::now(), error ? error->text : ""});
                    }}));
  }
  // Every watch is either in force or has answered already.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::size_t in_force = 0;
  for (;;) {
    // A watch that has already answered holds no kernel watch. With 100 watches and 3 early
    // answers, this waits for 97 kernel watches, or gives up after 30 s.
    auto early = std::size_t(std::count_if(watches.begin(), watches.end(), answered));
    in_force = std::size_t(count) - early;
    if (inotify_use().watches >= in_force || Clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto threads = entries_of("/proc/self/task") - threads_before;
  const auto descriptors = entries_of("/proc/self/fd") - descriptors_before;
  const auto memory = resident_kib() - memory_before;
  const auto inotify = inotify_use();
  // The main thread sleeps for this second, so the time counted is what the idle watches spend.
  const double cpu_start = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle_cpu = cpu_seconds() - cpu_start;

  std::size_t failed = 0;
  std::string first_failure;
  std::vector<double> latencies;
  const auto answer_deadline = Clock::now() + std::chrono::seconds(30);
  for (auto& watch : watches) {
    if (answered(watch)) {
      // An answer before any change is a failure. first_failure ends up with the first non-empty
      // text.
      auto answer = watch.answered.get();
      failed += 1;
      first_failure = first_failure.empty() ? answer.failure : first_failure;
      continue;
    }
    // Files are changed one at a time. Each latency runs from just before the write to the time
    // taken in the reply callback.
    const auto changed = Clock::now();
    std::ofstream(watch.file, std::ios::app) << "more";
    // One 30 s deadline covers the whole loop, not each watch.
    if (watch.answered.wait_until(answer_deadline) != std::future_status::ready) {
      std::fprintf(stderr, "no answer for %s\n", watch.file.c_str());
      return 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(watch.answered.get().at - changed).count());
  }
  // Sorted for the percentiles: with 100 latencies, the median is index 50 and the 90th percentile
  // is index 90.
  std::sort(latencies.begin(), latencies.end());
  std::printf("%d watches: %zu in force, %zu failed at once%s%s\n", count, latencies.size(), failed,
              failed ? ", the first with: " : "", first_failure.c_str());
  std::printf("%zu threads, %zu descriptors, %zu inotify instances holding %zu kernel watches\n",
              threads, descriptors, inotify.instances, inotify.watches);
  std::printf("%ld KiB resident (%.1f KiB a watch in force)\n", memory,
              in_force ? double(memory) / double(in_force) : 0.0);
  std::printf("processor time while idle for 1 s: %.4f s\n", idle_cpu);
  if (!latencies.empty()) {
    std::printf("change to answer: median %.0f us, 90th percentile %.0f us, worst %.0f us\n",
                latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
                latencies.back());
  }
  // Reached only after every pending watch answered; earlier returns leave the folder behind.
  fs::remove_all(folder);
  return 0;
}
