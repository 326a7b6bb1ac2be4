#pragma once
// The hash behind the compiled-in page file table, shared by the build step that lays the table out
// and the lookup that reads it, so both always agree.
//
// Two levels: the key's first hash picks a bucket, the bucket's seed (chosen at build time so that no
// two keys meet) picks the key's slot. A lookup is two hashes and one comparison.

#include <cstdint>
#include <string_view>

namespace td::shell {

// FNV-1a with the seed folded into the start value, then a 64-bit finaliser so that low bits (taken
// by the modulo) depend on every byte.
constexpr std::uint64_t page_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

// The seed that picks a key's bucket; bucket seeds start above it.
inline constexpr std::uint64_t PAGE_BUCKET_SEED = 0;

}  // namespace td::shell
