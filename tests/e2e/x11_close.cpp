/*
 * Drives an X display through Xlib and writes PNG files through gdk-pixbuf, so that end-to-end
 * tests can close a window, picture it, or check a picture's colour. The two functions that take a
 * display name open a connection of their own and close it before they return, so calls share no
 * state and need no order. The third works on encoded image data alone and needs no display.
 */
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
  // The client tells a close request from other WM_PROTOCOLS messages by the atom in this first
  // slot; format 32 makes the server treat the data as longs.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client has selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace td::e2e

#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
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
      // Rows are packed with no padding, which must agree with the row stride of w * 3 given to
      // the pixbuf. For w = 100, pixel (5, 2) starts at byte (2 * 100 + 5) * 3 = 615.
      std::vector<guchar> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          guchar* out = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3];
          // The shifts expect red, green and blue in bytes 2, 1 and 0 of the pixel: 0x336699 gives
          // 0x33, 0x66, 0x99.
          out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
          out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
          out[2] = static_cast<guchar>(pixel & image->blue_mask);
        }
      }
      XDestroyImage(image);
      // The pixbuf borrows the vector's memory and has no destroy callback, so it must be saved
      // and released while rgb is still in scope.
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, w, h, w * 3, nullptr, nullptr);
      saved = gdk_pixbuf_save(pixbuf, png_path, "png", nullptr, nullptr) != FALSE;
      g_object_unref(pixbuf);
    }
  }
  XCloseDisplay(display);
  return saved;
}

long save_png_main_colour(const char* base64, const char* png_path) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64, &size);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool wrote = gdk_pixbuf_loader_write(loader, bytes, size, nullptr) != FALSE;
  // The loader has to be closed even after a failed write, so the call stands before `&& wrote`,
  // where short-circuiting cannot skip it.
  const bool read = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && wrote;
  g_free(bytes);
  long colour = -1;
  // The loader owns this pixbuf, so the loader is released only after the pixels have been
  // counted.
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_save(pixbuf, png_path, "png", nullptr, nullptr) != FALSE) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::map<long, long> counts;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
        // Rows may be padded, hence the stride instead of width * channels. An alpha channel is
        // stepped over and does not affect the count.
        const guchar* p = pixels + y * stride + x * channels;
        ++counts[(long{p[0]} << 16) | (long{p[1]} << 8) | long{p[2]}];
      }
    }
    long most = 0;
    for (const auto& [rgb, n] : counts) {
      // The map runs in ascending order and the comparison is strict, so a tie goes to the lowest
      // value: equal black and white give 0x000000.
      if (n > most) {
        most = n;
        colour = rgb;
      }
    }
  }
  g_object_unref(loader);
  return colour;
}

}  // namespace td::e2e
