#include "byte_buffer.hpp"

#include <limits>

std::optional<ByteBuffer> allocate_zeroed_bytes(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) {
    return std::nullopt;
  }
  // calloc may give nothing for zero bytes; one byte keeps "no memory" unambiguous.
  void* bytes = std::calloc(size == 0 ? 1 : static_cast<std::size_t>(size), 1);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  return ByteBuffer{std::unique_ptr<std::uint8_t[], FreeBytes>(static_cast<std::uint8_t*>(bytes)),
                    static_cast<std::size_t>(size)};
}
