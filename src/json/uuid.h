/*
 * Sixteen bytes compared in order from the first; nil means every byte is zero.
 */
#pragma once

#include <array>
#include <compare>
#include <cstdint>

namespace td {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const Uuid&) const = default;
  bool is_nil() const { return *this == Uuid{}; }
};

}  // namespace td
