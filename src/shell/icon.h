#pragma once
// The icon of window "main": 32 × 32 RGBA pixels, compiled in.

#include <cstdint>
#include <span>

namespace td::shell {

inline constexpr std::uint32_t ICON_SIZE = 32;

// 4,096 bytes: rows top to bottom, each pixel R, G, B, A.
[[nodiscard]] std::span<const std::uint8_t> window_icon_rgba();

}  // namespace td::shell
