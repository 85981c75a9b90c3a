#pragma once

// A conversion's output file, open for writing, with one write buffer in front of it. The command
// that creates it owns it and closes it with close_output before it replies, on failure too, so
// that the buffered bytes reach the file as far as writing succeeds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "byte_buffer.hpp"
#include "file_descriptor.hpp"
#include "result.hpp"

struct OutputFile {
  std::string path;
  FileDescriptor descriptor;
  ByteBuffer buffer;  // its size is the write buffer's capacity, at least 1
  std::size_t buffered = 0;
};

// Creates the file, or empties it when it exists, and puts the buffer in front of it. A path that
// holds a NUL character names no file and fails, and so does one that names anything but a
// regular file (a FIFO, a device, a socket, a folder) or a read-only file, also for a user who
// could write into it; the call never blocks on what it opens.
Result<OutputFile> create_output_file(std::string path, ByteBuffer write_buffer);

// A part smaller than the buffer's free space is copied into it. Otherwise the buffer is first
// written out if the part is larger than the free space, and then the part is written directly
// if it is at least the capacity, else copied into the buffer. So parts as large as the buffer
// never pass through it.
Result<void> write_output(OutputFile& file, std::span<const std::uint8_t> part);

// Writes out what the buffer holds, checks that the file is still at its path, and closes it; the
// first failure is the one reported. A file whose name or folder was removed, or renamed, after
// it was created has taken its bytes where nobody finds them.
Result<void> close_output(OutputFile& file);

// Fails when the path names nothing: a file that another program wrote there is gone with its
// folder or its name.
Result<void> check_output_in_place(const std::string& path);

// True for permission bits without a write bit for anyone (0444, 0555, 0): the file is read-only.
bool is_read_only_mode(unsigned permissions);

// True when the path itself, not what a last link names, is a read-only regular file. A
// conversion leaves such a file as it is, as it must where a read-only file cannot be removed.
bool is_read_only_file(const std::string& path);

// Removes the file at path if it can: a missing file, a folder of that name, a path with a NUL
// character or any other failure leaves everything as it was and is not reported.
void remove_file_if_possible(const std::string& path);

// True when both paths name one existing file, also through links; false when either names none
// or holds a NUL character.
bool is_same_file(std::string_view first, std::string_view second);
