/*
 * Builds the program's settings on the first call and returns that same object on every later
 * call: one hidden 800 × 600 window that cannot be resized, the icon bytes and the compiled page
 * table.
 */
#include "app_configuration.hpp"

#include "window_icon.hpp"

const AppSettings& compiled_app_settings() {
  // C++ runs this initialiser only once, even when threads make the first call together.
  static const AppSettings settings = [] {
    AppSettings composed{
        .product_name = "Orlin Video Converter",
        .identifier = "com.orlin.videoconverter",
        .windows = {},
        .windowIcon = kWindowIcon,
        .page_table = &compiled_page_table(),
    };
    // The one window, titled with the product's name.
    composed.windows.push_back(WindowSettings{
        .label = "main",
        .title = composed.product_name,
        .inner_width = 800,
        .inner_height = 600,
        .resizable = false,
        .visible_when_created = false,
    });
    return composed;
  }();
  return settings;
}
