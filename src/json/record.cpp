/*
 * Turns a parsed Value into strings, booleans, numbers and times for the codecs, and builds the
 * longer error texts they share. Each conversion checks the kind first and fails with "invalid
 * type"; an integer of the right kind that does not fit fails with "invalid value". These texts
 * carry no position, except in the one function that takes a Reader, which adds it.
 */
#include "json/record.h"

#include <limits>
#include <utility>

namespace td::json::detail {

namespace {

std::string invalid_value(const Value& v, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(describe_value(v));
  out.append(", expected ");
  out.append(expected);
  return out;
}

}  // namespace

td::Result<std::string> string_from_value(const Value& v, std::string_view expected) {
  if (v.kind != Value::Kind::string) return td::fail(invalid_type(v, expected));
  return v.text;
}

td::Result<bool> bool_from_value(const Value& v) {
  if (v.kind != Value::Kind::boolean) return td::fail(invalid_type(v, "a boolean"));
  return v.boolean;
}

// With `max` 65535, 65535 passes and 65536 is an invalid value, while a floating 5.0 is an invalid
// type.
td::Result<std::uint64_t> unsigned_from_value(const Value& v, std::uint64_t max, std::string_view expected) {
  if (v.kind != Value::Kind::integer) return td::fail(invalid_type(v, expected));
  switch (v.int_form) {
    case Value::IntForm::unsigned_integer:
      if (v.u64 > max) return td::fail(invalid_value(v, expected));
      return v.u64;
    case Value::IntForm::negative_integer:
      // Zero in the negative form still fits an unsigned member; -1 does not.
      if (v.i64 == 0) return 0;
      return td::fail(invalid_value(v, expected));
    case Value::IntForm::wide_integer: return td::fail(invalid_value(v, expected));
  }
  // Reaching this is undefined behaviour, so a new IntForm needs a case in every switch here.
  std::unreachable();
}

td::Result<std::int64_t> i64_from_value(const Value& v) {
  if (v.kind != Value::Kind::integer) return td::fail(invalid_type(v, "i64"));
  switch (v.int_form) {
    case Value::IntForm::unsigned_integer:
      // Compared as unsigned, before the cast: 9223372036854775807 passes, one more is refused
      // instead of turning negative.
      if (v.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return td::fail(invalid_value(v, "i64"));
      return static_cast<std::int64_t>(v.u64);
    case Value::IntForm::negative_integer: return v.i64;
    case Value::IntForm::wide_integer: return td::fail(invalid_value(v, "i64"));
  }
  std::unreachable();
}

td::Result<double> f64_from_value(const Value& v) {
  if (v.kind == Value::Kind::floating) return v.f64;
  if (v.kind != Value::Kind::integer) return td::fail(invalid_type(v, "f64"));
  switch (v.int_form) {
    // Beyond 2^53 this may round: 9007199254740993 becomes 9007199254740992.
    case Value::IntForm::unsigned_integer: return static_cast<double>(v.u64);
    case Value::IntForm::negative_integer: return static_cast<double>(v.i64);
    case Value::IntForm::wide_integer: return v.f64;
  }
  std::unreachable();
}

td::Result<td::UtcTime> time_from_value(const Value& v) {
  if (v.kind != Value::Kind::string) return td::fail(invalid_type(v, TIME_EXPECTED));
  return parse_rfc3339(v.text);
}

td::Result<td::UtcTime> read_time(Reader& r) {
  if (r.peek() != '"') return td::fail(r.invalid_type(TIME_EXPECTED));
  std::string text;
  TRY_STATUS(r.string(text));
  auto t = parse_rfc3339(text);
  // The string is already consumed, so the position falls after its closing quote.
  if (!t) return td::fail(r.error(t.error()));
  return *t;
}

std::string unknown_variant(std::string_view word, const std::string_view* names, std::size_t count) {
  std::string out = "unknown variant `";
  out.append(word);
  if (count == 0) {
    out.append("`, there are no variants");
    return out;
  }
  out.append("`, expected ");
  // One name stands alone, two are joined by "or", three give "one of `a`, `b`, `c`".
  if (count > 2) out.append("one of ");
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) out.append(count == 2 ? " or " : ", ");
    out.push_back('`');
    out.append(names[i]);
    out.push_back('`');
  }
  return out;
}

// `index` is the zero-based place that found no element: two elements for three required members
// give "invalid length 2".
std::string struct_length_text(std::size_t index, std::string_view name, std::size_t count) {
  std::string out = "invalid length ";
  write_u64(out, index);
  out.append(", expected struct ");
  out.append(name);
  out.append(" with ");
  write_u64(out, count);
  out.append(" elements");
  return out;
}

// `count` is the array's whole length, not the surplus.
std::string too_many_text(std::size_t count) {
  std::string out = "invalid length ";
  write_u64(out, count);
  out.append(", expected fewer elements in array");
  return out;
}

}  // namespace td::json::detail
