// td_bench_reference_parse FILE: reads FILE and has simdjson parse it into its DOM and walk every
// value, as a whole process: the reference the developer tool's snapshot and analyse are timed against.

#include <cstdint>
#include <cstdio>
#include <string_view>

#include <simdjson.h>

namespace {

std::uint64_t walk(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      std::uint64_t sum = 0;
      for (auto [key, value] : simdjson::dom::object(e)) sum += key.size() + walk(value);
      return sum;
    }
    case simdjson::dom::element_type::ARRAY: {
      std::uint64_t sum = 0;
      for (auto value : simdjson::dom::array(e)) sum += walk(value);
      return sum;
    }
    case simdjson::dom::element_type::STRING: return std::string_view(e).size();
    case simdjson::dom::element_type::INT64: return static_cast<std::uint64_t>(std::int64_t(e));
    case simdjson::dom::element_type::UINT64: return std::uint64_t(e);
    case simdjson::dom::element_type::DOUBLE: return static_cast<std::uint64_t>(double(e));
    case simdjson::dom::element_type::BOOL: return bool(e) ? 1 : 0;
    case simdjson::dom::element_type::NULL_VALUE: return 0;
  }
  return 0;
}

}  // namespace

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
  std::printf("%llu\n", static_cast<unsigned long long>(walk(root)));
  return 0;
}
