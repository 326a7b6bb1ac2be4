#include "shell/icon.h"

#include <array>
#include <cstddef>

namespace td::shell {
namespace {

// A rounded tile in the product's blue with three rising bars: drawn here rather than decoded from
// a picture file, so the build needs no image library.
constexpr std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> draw_icon() {
  std::array<std::uint8_t, ICON_SIZE * ICON_SIZE * 4> px{};
  constexpr int N = static_cast<int>(ICON_SIZE);
  constexpr int R = 6;  // corner radius
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      const int cx = x < R ? R - x : (x >= N - R ? x - (N - R - 1) : 0);
      const int cy = y < R ? R - y : (y >= N - R ? y - (N - R - 1) : 0);
      const bool inside = cx * cx + cy * cy <= R * R;
      const std::size_t at = static_cast<std::size_t>(y * N + x) * 4;
      if (!inside) continue;  // stays transparent
      // Vertical shade from a lighter to a deeper blue.
      px[at + 0] = static_cast<std::uint8_t>(40 - y / 2);
      px[at + 1] = static_cast<std::uint8_t>(120 - y);
      px[at + 2] = static_cast<std::uint8_t>(220 - y);
      px[at + 3] = 255;
      const bool bar = y >= 22 && y <= 25 ? (x >= 7 && x <= 10) || (x >= 14 && x <= 17) || (x >= 21 && x <= 24)
                       : y >= 15 && y < 22 ? (x >= 14 && x <= 17) || (x >= 21 && x <= 24)
                       : y >= 7 && y < 15  ? (x >= 21 && x <= 24)
                                           : false;
      if (bar) {
        px[at + 0] = 245;
        px[at + 1] = 248;
        px[at + 2] = 255;
      }
    }
  }
  return px;
}

constexpr auto ICON = draw_icon();

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return ICON; }

}  // namespace td::shell
