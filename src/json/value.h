#pragma once
// A parsed JSON value, for command arguments that arrive already parsed. Members keep their order
// and duplicate keys, so readers can refuse duplicates as text reading does.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.h"

namespace td::json {

class Reader;

struct Value {
  enum class Kind { null, boolean, integer, floating, string, array, object };
  // How an integer was given: within i64 as negative, within u64 as non-negative, or wider.
  enum class IntForm { unsigned_integer, negative_integer, wide_integer };

  Kind kind = Kind::null;
  bool boolean = false;
  IntForm int_form = IntForm::unsigned_integer;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0.0;          // floats, and the nearest double of a wide integer
  std::string text{};        // strings, and the digits of a wide integer
  std::vector<Value> items{};
  std::vector<std::pair<std::string, Value>> members{};

  // The first member named `key`, or nullptr (also when this is not an object).
  [[nodiscard]] const Value* find(std::string_view key) const;
  bool operator==(const Value&) const = default;
};

// The whole text as one value, then only whitespace; errors with position.
[[nodiscard]] td::Result<Value> parse_value(std::string_view text);
// One value at the reader.
[[nodiscard]] td::Result<Value> read_value(Reader& r);

// Compact form.
void write_value(std::string& out, const Value& v);

// The unexpected-value wording: null; boolean `true`; integer `5`; floating point `2.5`;
// string "abc"; sequence; map.
[[nodiscard]] std::string describe_value(const Value& v);
// "invalid type: {describe_value(v)}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Value& v, std::string_view expected);

}  // namespace td::json
