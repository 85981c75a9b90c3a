#pragma once

// What the display server paints into a window the moment it is mapped, before the toolkit has
// drawn the window's first frame. Main thread only.

#include <gtk/gtk.h>

// Makes `picture` (drawn from the window's top-left corner) the window's background; null goes
// back to none. The window must be realized. Where the display server shows no background of its
// own before a window's first frame, nothing is done.
void set_window_background(GdkWindow* window, cairo_surface_t* picture);
