// Fuzz entry for the plan reader: libFuzzer's signature, so the same file
// runs under clang's -fsanitize=fuzzer or under our own runner (fuzz_runner.cpp).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/queries/plan_xml.h"

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const td::PlanFacts facts = td::read_plan_xml(text);

  // What the rules rely on, whatever the input.
  if (facts.missing_index_impact && !std::isfinite(*facts.missing_index_impact)) std::abort();
  for (const std::string& e : facts.implicit_conversions) {
    if (!valid_utf8(e)) std::abort();
  }
  if (facts.missing_index_table) {
    if (facts.missing_index_table_part.empty()) std::abort();
    if (*facts.missing_index_table != facts.missing_index_schema_part + "." + facts.missing_index_table_part) {
      std::abort();
    }
    if (!valid_utf8(*facts.missing_index_table)) std::abort();
  }
  // Reading a prefix of the text never finds a larger impact than the whole
  // text: the reader only moves forward.
  if (size > 0) {
    const td::PlanFacts prefix = td::read_plan_xml(text.substr(0, size / 2));
    if (prefix.missing_index_impact && facts.missing_index_impact &&
        *prefix.missing_index_impact > *facts.missing_index_impact) {
      std::abort();
    }
    if (prefix.implicit_conversions.size() > facts.implicit_conversions.size()) std::abort();
  }
  return 0;
}
