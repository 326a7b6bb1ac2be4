// Fuzz target for decode_snapshot_file. Property: whatever the bytes, decoding either fails with one
// of the two texts a user may see, or yields a snapshot whose file form is a fixed point.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "snapshot/file.h"

namespace {

[[noreturn]] void violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_decode_snapshot: %s\n", what);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = td::decode_snapshot_file(bytes);
  if (!decoded) {
    const std::string& e = decoded.error();
    if (!starts_with(e, "this is not a snapshot file: ") &&
        !starts_with(e, "This snapshot was written by a different version of the app (format "))
      violated("unexpected error text", e);
    return 0;
  }
  auto first = td::encode_snapshot_file(*decoded);
  // A decoded float is always finite (the reader has no way to spell anything else), so encoding
  // must not fail.
  if (!first) violated("encoding a decoded snapshot failed", first.error());
  auto again = td::decode_snapshot_file(*first);
  if (!again) violated("the encoded file does not decode", again.error());
  auto second = td::encode_snapshot_file(*again);
  if (!second) violated("re-encoding failed", second.error());
  if (*first != *second) violated("encode -> decode -> encode is not byte-stable", *first);
  return 0;
}
