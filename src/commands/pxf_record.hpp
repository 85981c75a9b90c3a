#pragma once

// The records of a PXF file: each raw video frame (big-endian BGR565 pixels, as FFmpeg delivers
// them) followed by one chunk of audio words. This is the audio side: FFmpeg's signed 16-bit
// little-endian samples turned into the device's unsigned words. Pure function.

#include <cstdint>
#include <span>

// The sample bit depths a PXF file can hold: 0 to 16.
inline constexpr std::uint8_t kMaxSampleBitDepth = 16;

// In place: each little-endian pair of bytes from the chunk's start becomes the top
// sample_bit_depth bits of its offset-binary value, right-aligned, low byte first. An odd last
// byte stays as it is.
void transform_audio_chunk(std::span<std::uint8_t> chunk, std::uint8_t sample_bit_depth);
