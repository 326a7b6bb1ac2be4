#pragma once
// Apart from the rest of the harness: Xlib's macros (Status, Bool, …) clash with our names.

namespace td::e2e {

// Sends WM_DELETE_WINDOW to `window`, as a window manager does when its close button is pressed.
// False when the display cannot be opened.
bool send_delete_window(const char* display_name, unsigned long window);

}  // namespace td::e2e

namespace td::e2e {

// Saves what `window` shows as a PNG file; false when the display, the image or the file fails.
bool capture_window(const char* display_name, unsigned long window, const char* png_path);

// Writes a PNG given in base64 (as WebDriver sends a screenshot) to `png_path` and returns the colour
// most of its pixels have, as 0xRRGGBB; -1 when it cannot be decoded or written.
long save_png_main_colour(const char* base64, const char* png_path);

}  // namespace td::e2e
