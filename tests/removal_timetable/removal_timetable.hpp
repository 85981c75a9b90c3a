#pragma once

// Files removed just as their watches begin: the watch of file i is asked for at asked_at(i), and
// another thread removes the file 0 to 400 µs later, by the same delays in every run. Both go by
// the clock rather than by each other, so a loaded machine only shifts them.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>
#include <vector>

struct RemovalTimetable {
  // The first watch's time, a little after the timetable is made.
  std::chrono::steady_clock::time_point start =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(10);

  // One watch every 400 µs, so that each removal comes before the next one's.
  std::chrono::steady_clock::time_point asked_at(std::size_t i) const {
    return start + std::chrono::microseconds(400) * static_cast<long>(i);
  }
};

// The thread that removes the files, each at its time; it ends after the last, and is joined
// when the returned object is destroyed.
inline std::jthread remove_by_timetable(const RemovalTimetable& timetable,
                                        const std::vector<std::filesystem::path>& files) {
  return std::jthread([&timetable, &files] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::this_thread::sleep_until(timetable.asked_at(i) +
                                    std::chrono::microseconds(static_cast<long>(i * 37 % 400)));
      std::filesystem::remove(files[i]);
    }
  });
}
