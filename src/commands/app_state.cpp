#include "commands/app_state.h"

#include <cstdint>

namespace td {

// FNV-1a over the 16 bytes; ids are random, so any mixing of all bytes spreads them well.
std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : id.bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h);
}

}  // namespace td
