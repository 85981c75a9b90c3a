#include "app_configuration.hpp"

#include "window_icon.hpp"

const AppSettings& compiled_app_settings() {
  static const AppSettings settings{
      .product_name = "Orlin Video Converter",
      .version = "0.1.0",
      .identifier = "com.orlin.videoconverter",
      .description = "Morrowick Plexa Video (PXF) converter",
      .externalPrograms = {"bin/ffmpeg"},
      .windows = {WindowSettings{
          .label = "main",
          .title = "Orlin Video Converter",
          .inner_width = 800,
          .inner_height = 600,
          .resizable = false,
          .visible_when_created = false,
      }},
      .windowIcon = kWindowIcon,
      .page_table = &compiled_page_table(),
  };
  return settings;
}
