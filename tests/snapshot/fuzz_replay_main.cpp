// snapshot_fuzz_replay: the snapshot decoder's fuzz target under our own driver
// (support/fuzz_driver.h). For a long run: snapshot_fuzz_replay --seconds 60 tests/fixtures/snapshot/corpus

#include <string_view>

#include "support/fuzz_driver.h"

namespace {

// Pieces of JSON and of the snapshot's shape, so that mutations reach past the first syntax error.
constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-1", "1.5", "1e308", "1e-400",
    "9223372036854775808", "-9223372036854775809", "4294967296", "\\u0000", "\\ud800", "\\udc00", "\\u00e9",
    "\\\"", "\\n", "\xC3\xA9", "\xFF", "\r\n", "\t", " ", "\"schema_version\"", "\"notes\"", "\"columns\"",
    "\"engine\"", "{\"postgres\":null}", "\"2025-03-01T10:05:09+02:00\"", "\"2025-03-01\"", "[[[[[[[[",
    "\xEF\xBB\xBF", std::string_view("\0", 1)};

}  // namespace

int main(int argc, char** argv) {
  return td::testing::run_fuzz_driver(argc, argv, {.name = "snapshot_fuzz_replay", .tokens = kTokens});
}
