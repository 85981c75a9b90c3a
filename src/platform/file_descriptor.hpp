#pragma once

// One open file descriptor and the plain reads and writes the conversions need. The owner closes
// the descriptor when it is destroyed; it is move-only. Any thread may use its own descriptors.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "result.hpp"

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return descriptor_; }
  bool is_open() const { return descriptor_ >= 0; }
  // Closes the descriptor, if open, and forgets it; a failure of close is not reported.
  void reset();
  // Gives the descriptor to the caller, who closes it from then on.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_ = -1;
};

// What one read delivers: zero bytes at the end of the stream. The failure names the call and
// the what_for text ("read ffmpeg output: Bad file descriptor").
Result<std::size_t> read_some(const FileDescriptor& file, std::span<std::uint8_t> buffer,
                              std::string_view what_for);

// Opens the file for reading only, at once also for a named pipe without a writer; the failure
// names the call and the path ("open /videos/a.mp4: Permission denied").
Result<FileDescriptor> open_for_reading(const std::string& path);

// What one read at the offset delivers, leaving the descriptor's position as it is: fewer bytes
// than asked at the end of the file, zero past it.
Result<std::size_t> read_at(const FileDescriptor& file, std::uint64_t offset,
                            std::span<std::uint8_t> buffer, std::string_view what_for);

// Reads until the buffer is full. False when the stream ends first or a read fails: the caller
// cannot tell the two apart and does not need to.
bool read_exactly(const FileDescriptor& file, std::span<std::uint8_t> buffer);

// Writes every byte, however many calls that takes; what_for names the file in the failure.
// written tells how many bytes reached the file, also when a later call failed.
Result<void> write_all(const FileDescriptor& file, std::span<const std::uint8_t> bytes,
                       std::string_view what_for, std::size_t& written);

// Closes the descriptor and reports close's own failure, which for a file can be the last word
// of a failed write.
Result<void> close_file(FileDescriptor& file, std::string_view what_for);
