#pragma once

// A block of bytes, zero-filled when made, whose size comes from outside (a call's byte counts).
// Made with calloc so that a size too large for memory is a failure the caller answers, and so
// that the zeros of a large block cost no time until its pages are used.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

struct ByteBuffer {
  std::unique_ptr<std::uint8_t[], FreeBytes> bytes;
  std::size_t size = 0;

  std::span<std::uint8_t> span() const { return {bytes.get(), size}; }
};

// None when the memory cannot be had.
std::optional<ByteBuffer> allocate_zeroed_bytes(std::uint64_t size);
