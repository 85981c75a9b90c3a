#include "window_background.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

void set_window_background(GdkWindow* window, cairo_surface_t* picture) {
  // A Wayland compositor shows a window only once it has a frame, so only X needs this.
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) {
    return;
  }
  Display* display = GDK_WINDOW_XDISPLAY(window);
  const Window id = GDK_WINDOW_XID(window);
  if (picture == nullptr) {
    XSetWindowBackgroundPixmap(display, id, None);
    return;
  }
  const int scale = gdk_window_get_scale_factor(window);
  const int width = gdk_window_get_width(window) * scale;
  const int height = gdk_window_get_height(window) * scale;
  if (width <= 0 || height <= 0) {
    return;
  }
  Visual* visual = GDK_VISUAL_XVISUAL(gdk_window_get_visual(window));
  const int depth = gdk_visual_get_depth(gdk_window_get_visual(window));
  Pixmap pixmap = XCreatePixmap(display, id, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), static_cast<unsigned>(depth));
  cairo_surface_t* surface = cairo_xlib_surface_create(display, pixmap, visual, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // The drawing must have reached the pixmap before the server may paint from it.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  XSetWindowBackgroundPixmap(display, id, pixmap);
  // The window holds the pixmap from here on.
  XFreePixmap(display, pixmap);
}
