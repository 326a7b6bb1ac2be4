// td_bench_reference_parse FILE: reads FILE and has simdjson parse it into its DOM and walk every
// value, as a whole process: the reference the developer tool's snapshot and analyse are timed against.

#include <cstdint>
#include <cstdio>

#include <simdjson.h>

#include "reference_walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: td_bench_reference_parse FILE\n", stderr);
    return 2;
  }
  simdjson::padded_string bytes;
  if (simdjson::padded_string::load(argv[1]).get(bytes) != simdjson::SUCCESS) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(bytes).get(root) != simdjson::SUCCESS) {
    std::fputs("simdjson refused the file\n", stderr);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(td::bench::reference_walk(root)));
  return 0;
}
