#pragma once

// The page's first view, rendered while the window is hidden, standing over the web view from
// the moment the window is mapped until the view paints a frame of its own: a hidden web view
// renders nothing, and its first frame comes some frames after the map, so the window would
// first show its bare background. Main thread only.

#include <gtk/gtk.h>

struct FirstViewCover {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  // Owned here; null once the view has painted.
  cairo_surface_t* picture = nullptr;
};

// Connects the cover to the view's drawing; cover and widgets stay alive until the window ends.
void attach_first_view_cover(FirstViewCover& cover, GtkWidget* window, GtkWidget* view);

// Takes the picture, or null, and stands it over the view; call before the window is shown.
void raise_first_view_cover(FirstViewCover& cover, cairo_surface_t* picture);

// Removes the cover now, for example when the page it shows is gone.
void drop_first_view_cover(FirstViewCover& cover);
