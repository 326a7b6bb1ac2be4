#include "e2e/x11_close.h"

#include <X11/Xlib.h>

namespace td::e2e {

bool send_delete_window(const char* display_name, unsigned long window) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace td::e2e

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace td::e2e {

bool capture_window(const char* display_name, unsigned long window, const char* png_path) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return false;
  XWindowAttributes attrs{};
  bool saved = false;
  if (XGetWindowAttributes(display, window, &attrs) != 0 && attrs.width > 0 && attrs.height > 0) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      const int w = attrs.width;
      const int h = attrs.height;
      std::vector<guchar> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          guchar* out = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3];
          out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
          out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
          out[2] = static_cast<guchar>(pixel & image->blue_mask);
        }
      }
      XDestroyImage(image);
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3, nullptr, nullptr);
      saved = gdk_pixbuf_save(pixbuf, png_path, "png", nullptr, nullptr) != FALSE;
      g_object_unref(pixbuf);
    }
  }
  XCloseDisplay(display);
  return saved;
}

}  // namespace td::e2e
