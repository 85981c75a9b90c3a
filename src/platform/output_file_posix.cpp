#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

bool same_file(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Failure not_a_regular_file(const std::string& path, mode_t mode) {
  std::string kind;
  switch (mode & S_IFMT) {
    case S_IFIFO:
      kind = "a FIFO";
      break;
    case S_IFCHR:
      kind = "a character device";
      break;
    case S_IFBLK:
      kind = "a block device";
      break;
    case S_IFSOCK:
      kind = "a socket";
      break;
    default:
      kind = "something else";
  }
  return Failure{"the output file " + path + " is " + kind + ", not a regular file"};
}

Failure output_gone(const std::string& path) {
  return Failure{"the output file " + path +
                 " is gone: it or its folder was removed or moved during the conversion"};
}

// What the path names now; a failure that says the output is gone when it names nothing.
Result<struct stat> status_in_place(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return status;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    return output_gone(path);
  }
  return system_failure("stat " + path, errno);
}

Result<void> check_still_in_place(const OutputFile& file) {
  struct stat held {};
  if (::fstat(file.descriptor.get(), &held) != 0) {
    return system_failure("fstat " + file.path, errno);
  }
  auto named = status_in_place(file.path);
  if (!named) {
    return Failure{named.error()};
  }
  if (!same_file(held, named.value())) {
    // Another file took its name; this one is no longer where it was created.
    return output_gone(file.path);
  }
  return {};
}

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
  // A FIFO without a reader would hold the open, and the command, for ever; a device or a FIFO
  // would take the records where no file keeps them. Such a path is refused before it is opened;
  // should one take the path's place in between, the open does not block, and what it opened is
  // looked at again. A folder is left to the open, which refuses it.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
      return not_a_regular_file(path, status.st_mode);
    }
    // The superuser may write into a file without write permission, but the file's owner made it
    // read-only so that it stays as it is.
    if (S_ISREG(status.st_mode) && is_read_only_mode(status.st_mode)) {
      return Failure{"the output file " + path + " is read-only"};
    }
  }
  FileDescriptor descriptor(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!descriptor.is_open()) {
    return system_failure("open " + path, errno);
  }
  if (::fstat(descriptor.get(), &status) != 0) {
    return system_failure("fstat " + path, errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return not_a_regular_file(path, status.st_mode);
  }
  int flags = ::fcntl(descriptor.get(), F_GETFL);
  if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return system_failure("fcntl " + path, errno);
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
  // After the last write: a file whose name is gone takes writes all the same, so only now is it
  // known whether they were kept.
  auto in_place = check_still_in_place(file);
  auto closed = close_file(file.descriptor, file.path);
  if (!written_out) {
    return written_out;
  }
  if (!in_place) {
    return in_place;
  }
  return closed;
}

Result<void> check_output_in_place(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return Failure{"stat the output file: its path holds a NUL character"};
  }
  auto status = status_in_place(path);
  if (!status) {
    return Failure{status.error()};
  }
  return {};
}

bool is_read_only_mode(unsigned permissions) {
  return (permissions & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool is_read_only_file(const std::string& path) {
  struct stat status {};
  return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &status) == 0 &&
         S_ISREG(status.st_mode) && is_read_only_mode(status.st_mode);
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
         same_file(first_status, second_status);
}
