#pragma once
// Internal: appending a piece of known length to an output buffer in one step.

#include <algorithm>
#include <cstddef>
#include <string>

namespace td::json::detail {

// Appends `length` bytes that `fill` writes from the pointer it is given. The buffer grows at least
// twofold, as append() makes it, so many small pieces stay linear in the output.
template <class Fill>
void append_filled(std::string& out, std::size_t length, Fill fill) {
  const std::size_t old = out.size();
  if (out.capacity() - old < length) out.reserve(std::max(old + length, 2 * out.capacity()));
  out.resize_and_overwrite(old + length, [&](char* p, std::size_t n) {
    fill(p + old);
    return n;
  });
}

}  // namespace td::json::detail
