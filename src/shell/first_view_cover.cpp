#include "first_view_cover.hpp"

#include <cstdint>

#include "window_background.hpp"

namespace {

// Whether anything was drawn: the view draws nothing at all until it has a frame of the page.
bool holds_paint(cairo_surface_t* image) {
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      if ((row[x] >> 24) != 0) {
        return true;
      }
    }
  }
  return false;
}

// While the cover stands, the view draws into a picture of its own first, so that a frame of the
// page can be told from nothing; the window then gets that frame, or the cover.
gboolean draw_view_or_cover(GtkWidget* view, cairo_t* cr, gpointer data) {
  auto& cover = *static_cast<FirstViewCover*>(data);
  if (cover.picture == nullptr) {
    return FALSE;
  }
  const int scale = gtk_widget_get_scale_factor(view);
  cairo_surface_t* drawn =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(view) * scale,
                                 gtk_widget_get_allocated_height(view) * scale);
  cairo_surface_set_device_scale(drawn, scale, scale);
  cairo_t* drawing = cairo_create(drawn);
  GTK_WIDGET_GET_CLASS(view)->draw(view, drawing);
  cairo_destroy(drawing);
  if (holds_paint(drawn)) {
    drop_first_view_cover(cover);
    cairo_set_source_surface(cr, drawn, 0, 0);
  } else {
    cairo_set_source_surface(cr, cover.picture, 0, 0);
  }
  cairo_paint(cr);
  cairo_surface_destroy(drawn);
  return TRUE;
}

}  // namespace

void attach_first_view_cover(FirstViewCover& cover, GtkWidget* window, GtkWidget* view) {
  cover.window = window;
  cover.view = view;
  g_signal_connect(view, "draw", G_CALLBACK(draw_view_or_cover), &cover);
}

void raise_first_view_cover(FirstViewCover& cover, cairo_surface_t* picture) {
  drop_first_view_cover(cover);
  if (picture == nullptr) {
    return;
  }
  cover.picture = picture;
  set_window_background(gtk_widget_get_window(cover.window), picture);
  gtk_widget_queue_draw(cover.view);
}

void drop_first_view_cover(FirstViewCover& cover) {
  if (cover.picture == nullptr) {
    return;
  }
  cairo_surface_destroy(cover.picture);
  cover.picture = nullptr;
  set_window_background(gtk_widget_get_window(cover.window), nullptr);
  gtk_widget_queue_draw(cover.view);
}
