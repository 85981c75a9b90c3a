// Starts many watch tasks on files of a temporary folder, reports what the idle watches cost,
// then changes every file and reports how long each answer took. Every watch has an inotify
// instance of its own, so the count must stay below fs.inotify.max_user_instances (128 by
// default, shared by all of the user's programs).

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

std::size_t entries_of(const char* folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atol(line.c_str() + 6);
    }
  }
  return 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Watch {
  fs::path file;
  std::future<Clock::time_point> replied;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  std::string pattern = (fs::temp_directory_path() / "watch-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  auto window = std::make_shared<const CallingWindow>(CallingWindow{
      "main",
      [](std::string_view, const nlohmann::json&) { return std::optional<std::string>(); }});
  task_pool();
  const auto threads_before = entries_of("/proc/self/task");
  const auto descriptors_before = entries_of("/proc/self/fd");
  const auto memory_before = resident_kib();

  std::vector<Watch> watches;
  for (int i = 0; i < count; ++i) {
    auto file = folder / ("clip-" + std::to_string(i) + ".mp4");
    std::ofstream(file) << "video";
    auto replied = std::make_shared<std::promise<Clock::time_point>>();
    watches.push_back(Watch{file, replied->get_future()});
    spawn_task(
        watch_task(CommandCall{"watch", {{"path", file.string()}}, window, [replied](CommandReply) {
                                 replied->set_value(Clock::now());
                               }}));
  }
  // The watches are in force once every watcher's thread exists.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (entries_of("/proc/self/task") < threads_before + std::size_t(count) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto threads = entries_of("/proc/self/task") - threads_before;
  const auto descriptors = entries_of("/proc/self/fd") - descriptors_before;
  const auto memory = resident_kib() - memory_before;
  const double cpu_start = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle_cpu = cpu_seconds() - cpu_start;

  std::vector<double> latencies;
  const auto answer_deadline = Clock::now() + std::chrono::seconds(30);
  for (auto& watch : watches) {
    const auto changed = Clock::now();
    std::ofstream(watch.file, std::ios::app) << "more";
    if (watch.replied.wait_until(answer_deadline) != std::future_status::ready) {
      std::fprintf(stderr, "no answer for %s\n", watch.file.c_str());
      return 1;
    }
    latencies.push_back(
        std::chrono::duration<double, std::micro>(watch.replied.get() - changed).count());
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("%d watches: %zu threads, %zu descriptors, %ld KiB resident (%.1f KiB each)\n", count,
              threads, descriptors, memory, double(memory) / count);
  std::printf("processor time while idle for 1 s: %.4f s\n", idle_cpu);
  std::printf("change to answer: median %.0f us, 90th percentile %.0f us, worst %.0f us\n",
              latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
              latencies.back());
  fs::remove_all(folder);
  return 0;
}
