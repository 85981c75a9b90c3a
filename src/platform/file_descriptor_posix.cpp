/*
 * Closes descriptors and carries out plain reads, writes and opens through POSIX calls. The
 * looping helpers retry a call that a signal interrupted (EINTR). Any other error becomes a
 * failure whose text names the call and the what_for text. read_exactly and write_all repeat
 * partial reads or writes until the whole span is done.
 */
#include "file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// Joins the call and what_for with a space, as in "read ffmpeg output", before system_failure adds
// the error.
Failure named_failure(std::string_view call, std::string_view what_for, int error_number) {
  std::string name(call);
  name += ' ';
  name += what_for;
  return system_failure(name, error_number);
}

}  // namespace

void FileDescriptor::reset() {
  if (descriptor_ >= 0) {
    // Linux frees the descriptor even when close reports an error, so it is never retried.
    ::close(std::exchange(descriptor_, -1));
  }
}

Result<std::size_t> read_some(const FileDescriptor& file, std::span<std::uint8_t> buffer,
                              std::string_view what_for) {
  while (true) {
    ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return named_failure("read", what_for, errno);
    }
  }
}

Result<FileDescriptor> open_for_reading(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.is_open()) {
    return named_failure("open", path, errno);
  }
  return file;
}

Result<std::size_t> read_at(const FileDescriptor& file, std::uint64_t offset,
                            std::span<std::uint8_t> buffer, std::string_view what_for) {
  while (true) {
    ssize_t count = ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (count >= 0) {
      return static_cast<std::size_t>(count);
    }
    if (errno != EINTR) {
      return named_failure("pread", what_for, errno);
    }
  }
}

// An empty buffer returns true without reading. Zero bytes before the buffer is full means the
// stream ended too early.
bool read_exactly(const FileDescriptor& file, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // subspan(filled) asks only for the bytes still missing. For an 8192-byte buffer, a first read
    // of 4096 leaves 4096 to ask for.
    auto count = read_some(file, buffer.subspan(filled), "");
    if (!count || count.value() == 0) {
      return false;
    }
    filled += count.value();
  }
  return true;
}

Result<void> write_all(const FileDescriptor& file, std::span<const std::uint8_t> bytes,
                       std::string_view what_for, std::size_t& written) {
  written = 0;
  // A partial write advances written by the bytes taken, so the next call sends only the rest.
  // written stays exact even when a later call fails.
  while (written < bytes.size()) {
    ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return named_failure("write", what_for, errno);
    }
    written += static_cast<std::size_t>(count);
  }
  return {};
}

Result<void> close_file(FileDescriptor& file, std::string_view what_for) {
  if (!file.is_open()) {
    return {};
  }
  // The descriptor is gone after close whatever close reports, so it is never closed twice.
  int status = ::close(file.release());
  // An interrupted close is not reported; any other error is.
  if (status != 0 && errno != EINTR) {
    return named_failure("close", what_for, errno);
  }
  return {};
}
