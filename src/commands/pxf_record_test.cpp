/*
 * Checks transform_audio_chunk on single samples at several depths, and on chunks of odd length.
 */
#include "pxf_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PxfRecord, SamplesKeepTheirTopBitsAsOffsetBinary) {
  struct Case {
    std::int16_t sample;
    std::uint8_t depth;
    std::uint8_t low;
    std::uint8_t high;
  };
  // Each case gives the expected bytes; for example 0x1234 at depth 8: 0x1234 + 0x8000 = 0x9234,
  // shifted right by 8 gives 0x92, high byte 0.
  const Case cases[] = {
      {0, 10, 0x00, 0x02},     {-32768, 10, 0x00, 0x00}, {32767, 10, 0xFF, 0x03},
      {-1, 10, 0xFF, 0x01},    {-1, 16, 0xFF, 0x7F},     {0, 16, 0x00, 0x80},
      {32767, 16, 0xFF, 0xFF}, {-32768, 16, 0x00, 0x00}, {0x1234, 8, 0x92, 0x00},
      {-1, 8, 0x7F, 0x00},     {32767, 0, 0x00, 0x00},   {-32768, 1, 0x00, 0x00},
      {32767, 1, 0x01, 0x00},
  };
  for (const auto& c : cases) {
    // The sample's two's-complement bits, stored low byte first like FFmpeg's little-endian words.
    auto word = static_cast<std::uint16_t>(c.sample);
    std::uint8_t chunk[] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8)};
    transform_audio_chunk(chunk, c.depth);
    EXPECT_EQ(chunk[0], c.low) << c.sample << " at depth " << int{c.depth};
    EXPECT_EQ(chunk[1], c.high) << c.sample << " at depth " << int{c.depth};
  }
}

TEST(PxfRecord, PairsAreTakenFromTheChunkStartAndAnOddLastByteStays) {
  // The odd fifth byte, and a lone byte below, must stay untouched.
  std::vector<std::uint8_t> chunk = {0xFF, 0xFF, 0x00, 0x00, 0xAB};
  transform_audio_chunk(chunk, 16);
  EXPECT_EQ(chunk, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0xAB}));
  std::vector<std::uint8_t> one = {0xAB};
  transform_audio_chunk(one, 10);
  EXPECT_EQ(one, std::vector<std::uint8_t>{0xAB});
}

}  // namespace
