#pragma once

// The application's settings as the shell takes them: built once at start-up from compiled-in
// values and never changed.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "page_table.hpp"

struct WindowSettings {
  std::string label;
  std::string title;
  // The client area in logical pixels.
  int inner_width = 0;
  int inner_height = 0;
  bool resizable = false;
  bool visible_when_created = false;
};

struct AppSettings {
  // The program's name; the settings give it to the window as its title.
  std::string product_name;
  // A reverse-domain name; it names the web view's data folder.
  std::string identifier;
  std::vector<WindowSettings> windows;
  // 32 × 32 pixels, 4 bytes a pixel (red, green, blue, alpha), rows from the top.
  std::span<const std::uint8_t> windowIcon;
  // The page's files with their script hashes, served under the page origin.
  const PageTable* page_table = nullptr;
};

inline constexpr int kWindowIconSize = 32;
