// Build-time tool: turns one of the program's PNG icons into the compiled-in window icon, a
// 32 × 32 image of 4 bytes a pixel (red, green, blue, alpha), rows from the top.
//   window_icon ICON.png OUTPUT.cpp

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: window_icon ICON.png OUTPUT.cpp\n";
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (loaded == nullptr) {
    std::cerr << "window_icon: " << argv[1] << ": " << error->message << "\n";
    g_error_free(error);
    return 1;
  }
  // Makes a copy with an alpha channel (FALSE: no colour turns transparent), so every pixel takes
  // 4 bytes whatever the source held.
  GdkPixbuf* image = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  constexpr int kSize = 32;
  // Checked after alpha is added, so an image that passes is 32 rows of 128 bytes: 4096 bytes, the
  // size of kWindowIcon.
  if (gdk_pixbuf_get_width(image) != kSize || gdk_pixbuf_get_height(image) != kSize ||
      gdk_pixbuf_get_bits_per_sample(image) != 8) {
    std::cerr << "window_icon: " << argv[1] << " is not a 32 × 32 image of 8-bit samples\n";
    g_object_unref(image);
    return 1;
  }
  // Rows may be padded past 128 bytes, so each row starts at row × stride and only its first 128
  // bytes are written.
  int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from " << argv[1] << " by window_icon.\n"
      << "#include \"window_icon.hpp\"\n\n"
      << "const std::array<std::uint8_t, 4096> kWindowIcon{{\n";
  for (int row = 0; row < kSize; ++row) {
    const guchar* line = pixels + static_cast<std::ptrdiff_t>(row) * stride;
    for (int byte = 0; byte < kSize * 4; ++byte) {
      // Sixteen values to an output line: byte 15 ends a line, byte 16 starts the next.
      out << static_cast<unsigned>(line[byte]) << (byte % 16 == 15 ? ",\n" : ",");
    }
  }
  out << "}};\n";
  g_object_unref(image);
  // Closed before the check so that a failed flush of the buffered output is also reported.
  out.close();
  if (!out) {
    std::cerr << "window_icon: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
