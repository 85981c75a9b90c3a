/*
 * Converts signed 16-bit audio samples to unsigned, right-aligned words of a chosen depth.
 */
#include "pxf_record.hpp"

void transform_audio_chunk(std::span<std::uint8_t> chunk, std::uint8_t sample_bit_depth) {
  const unsigned shift = 16u - sample_bit_depth;
  for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
    std::uint32_t word = chunk[i] | (std::uint32_t{chunk[i + 1]} << 8);
    // Adding 0x8000 flips the sign: 0 becomes 0x8000, -1 becomes 0x7FFF.
    std::uint32_t kept = ((word + 0x8000u) & 0xFFFFu) >> shift;
    chunk[i] = static_cast<std::uint8_t>(kept);
    chunk[i + 1] = static_cast<std::uint8_t>(kept >> 8);
  }
}
