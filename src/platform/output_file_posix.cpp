#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "output_file.hpp"

namespace {

// Bytes that did reach the file leave the buffer even when a later write fails, so that closing
// after a failure never writes them a second time.
Result<void> write_out_buffer(OutputFile& file) {
  std::size_t written = 0;
  auto result =
      write_all(file.descriptor, file.buffer.span().first(file.buffered), file.path, written);
  std::memmove(file.buffer.bytes.get(), file.buffer.bytes.get() + written, file.buffered - written);
  file.buffered -= written;
  return result;
}

}  // namespace

Result<OutputFile> create_output_file(std::string path, ByteBuffer write_buffer) {
  if (path.find('\0') != std::string::npos) {
    return Failure{"open the output file: its path holds a NUL character"};
  }
  FileDescriptor descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!descriptor.is_open()) {
    return system_failure("open " + path, errno);
  }
  return OutputFile{std::move(path), std::move(descriptor), std::move(write_buffer), 0};
}

Result<void> write_output(OutputFile& file, std::span<const std::uint8_t> part) {
  if (part.empty()) {
    return {};
  }
  std::size_t capacity = file.buffer.size;
  std::size_t free_space = capacity - file.buffered;
  if (part.size() < free_space) {
    std::memcpy(file.buffer.bytes.get() + file.buffered, part.data(), part.size());
    file.buffered += part.size();
    return {};
  }
  if (part.size() > free_space) {
    if (auto written_out = write_out_buffer(file); !written_out) {
      return written_out;
    }
  }
  if (part.size() >= capacity) {
    std::size_t written = 0;
    return write_all(file.descriptor, part, file.path, written);
  }
  std::memcpy(file.buffer.bytes.get() + file.buffered, part.data(), part.size());
  file.buffered += part.size();
  return {};
}

Result<void> close_output(OutputFile& file) {
  auto written_out = write_out_buffer(file);
  auto closed = close_file(file.descriptor, file.path);
  if (!written_out) {
    return written_out;
  }
  return closed;
}

void remove_file_if_possible(const std::string& path) {
  // Cut at a NUL, the path would name another file.
  if (path.find('\0') == std::string::npos) {
    // unlink, unlike remove, never takes a folder.
    ::unlink(path.c_str());
  }
}

bool is_same_file(std::string_view first, std::string_view second) {
  if (first.find('\0') != std::string_view::npos || second.find('\0') != std::string_view::npos) {
    return false;
  }
  struct stat first_status {};
  struct stat second_status {};
  return ::stat(std::string(first).c_str(), &first_status) == 0 &&
         ::stat(std::string(second).c_str(), &second_status) == 0 &&
         first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
}
