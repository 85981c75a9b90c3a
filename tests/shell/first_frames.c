// Watches an X display for the first mapped top-level window named by the first argument and
// reports what that window shows, frame by frame: for each change that the X server reports
// (XDamage), the window's pixels are read back and the frame counts as blank when every pixel
// has one colour. Prints, on one line, the wall-clock times in nanoseconds of the map and of the
// first frame that was not blank, and the number of blank frames seen after the map, at any
// time, once the window has shown the same picture for half a second, or after the bound of the
// second argument (seconds). With FIRST_FRAMES_VERBOSE set, each frame on standard error.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int named(Display* display, Window window, const char* name) {
  char* title = NULL;
  int same = XFetchName(display, window, &title) && title && strcmp(title, name) == 0;
  if (title) {
    XFree(title);
  }
  return same;
}

// 1 when every pixel of the window has the colour of its first one; *colour gets that colour.
static int blank_frame(Display* display, Window window, unsigned long* colour) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    return -1;
  }
  XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width,
                            (unsigned)attributes.height, AllPlanes, ZPixmap);
  if (!image) {
    return -1;
  }
  unsigned long first = XGetPixel(image, 0, 0);
  int blank = 1;
  for (int y = 0; y < attributes.height && blank; y += 1) {
    for (int x = 0; x < attributes.width; x += 1) {
      if (XGetPixel(image, x, y) != first) {
        blank = 0;
        break;
      }
    }
  }
  *colour = first;
  XDestroyImage(image);
  return blank;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: first_frames WINDOW-NAME [BOUND-SECONDS]\n");
    return 2;
  }
  const char* name = argv[1];
  long long bound = (long long)((argc > 2 ? atof(argv[2]) : 20.0) * 1e9);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "first_frames: cannot open the display\n");
    return 2;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "first_frames: the X server has no DAMAGE extension\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  // Ready to see the map: whoever starts the program waits for this line.
  printf("watching\n");
  fflush(stdout);

  long long started = now_ns(), mapped = 0, painted = 0, last_change = 0;
  int blank_frames = 0, frames = 0;
  unsigned long blank_colour = 0;
  Window window = 0;
  Damage damage = 0;
  while (now_ns() - started < bound) {
    if (painted && now_ns() - last_change > 500000000LL) {
      break;
    }
    if (!XPending(display)) {
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, NULL);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (!window && event.type == MapNotify && named(display, event.xmap.window, name)) {
      window = event.xmap.window;
      mapped = now_ns();
      damage = XDamageCreate(display, window, XDamageReportNonEmpty);

    } else if (window && event.type == damage_event + XDamageNotify) {
      // Read the frame before anything else can be drawn over it.
      XGrabServer(display);
      unsigned long colour = 0;
      int blank = blank_frame(display, window, &colour);
      XDamageSubtract(display, damage, None, None);
      XUngrabServer(display);
      last_change = now_ns();
      frames += 1;
      if (getenv("FIRST_FRAMES_VERBOSE")) {
        fprintf(stderr, "frame %d at %.1f ms: %s %06lx\n", frames,
                (double)(last_change - mapped) / 1e6, blank == 1 ? "blank" : "painted", colour);
      }
      // A blank frame after a painted one counts too: the window lost its page again.
      if (blank == 1) {
        blank_frames += 1;
        blank_colour = colour;
      } else if (blank == 0 && !painted) {
        painted = last_change;
      }
    }
  }
  printf("mapped %lld painted %lld blank_frames %d frames %d blank_colour %06lx\n", mapped, painted,
         blank_frames, frames, blank_colour);
  XCloseDisplay(display);
  return mapped && painted ? 0 : 1;
}
