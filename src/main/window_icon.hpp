#pragma once

// The window's icon, made at build time from icons/32x32.png: 32 × 32 pixels, red, green, blue
// and alpha bytes, rows from the top.

#include <array>
#include <cstdint>

extern const std::array<std::uint8_t, 4096> kWindowIcon;
