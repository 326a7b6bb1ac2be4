/*
 * Turns loosely typed SQL Server rows into the values a collector wants, and writes and splits the
 * small pieces of SQL text that go with index metadata. A read looks its column up by name through
 * SqlServerRow::find, then asks the variant for one concrete kind after another; whatever matches
 * none of them becomes an empty optional, or false for the bool reader. The integer reader falls
 * back on the float reader, which in turn converts decimals through their text form. The functions
 * share no state and leave the row unchanged, so they can be called in any order.
 */
#include "engine/mssql/rows.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "json/text.h"
#include "rules/text.h"

namespace td {

// A linear scan in result order, so a duplicated column name yields its first value. The pointer
// refers into this row and is good only while the row's columns stay in place.
const SqlServerValue* SqlServerRow::find(std::string_view name) const {
  for (const SqlServerColumn& c : columns) {
    if (c.name == name) return &c.value;
  }
  return nullptr;
}

namespace {

// Matches the exact alternative with no numeric conversion, so an int column does not satisfy
// get<std::int64_t>. An absent column (null pointer) and SqlNull both come out empty. The value
// returned is a copy.
template <class T>
[[nodiscard]] std::optional<T> get(const SqlServerValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const T* p = std::get_if<T>(v)) return *p;
  return std::nullopt;
}

// Builds scientific notation and parses it once: digits 12345 with scale 2 become "12345e-2",
// which reads as 123.45.
[[nodiscard]] std::optional<double> decimal_to_f64(const SqlDecimal& d) {
  // from_chars rounds to the nearest double, which a digit-by-digit sum would not.
  std::string text = d.digits.empty() ? std::string("0") : d.digits;
  // Without this check a sign or a point inside the digits could still parse as a number, with a
  // value the scale was not meant for.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  text += "e-";
  // The scale is an 8-bit number, at most 255, so three characters are enough.
  char buf[8];
  text.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(d.scale)).ptr);
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Out of range means underflow here (38 digits cannot overflow), which is as good as zero.
  if (ec == std::errc::result_out_of_range) v = 0.0;
  else if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return d.negative ? -v : v;
}

// Drops the conversion's error text, since the readers report a value that cannot be used simply
// as no value.
[[nodiscard]] std::optional<UtcTime> civil_to_utc(const SqlCivilTime& t) {
  auto r = json::utc_from_civil(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos);
  if (!r) return std::nullopt;
  return *r;
}

// A decoded code point and its length in bytes; length 0 for bytes that are not UTF-8.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// Reads past the end give 0, which is not a continuation byte, so a sequence cut short at the end
// of the text comes back with length 0 instead of reading out of bounds. The bytes E3 80 80 decode
// to 0x3000 with length 3.
CodePoint decode_at(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  const auto cont = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
  // Lead bytes C0 and C1 could only spell values below 0x80 in two bytes, so the range starts at
  // C2. The minimum checks in the longer forms refuse overlong spellings in the same way.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1Fu) << 6) | (byte(1) & 0x3Fu), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t cp = ((b0 & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    if (cp >= 0x800) return {cp, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp =
        ((b0 & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  return {0, 0};
}

// The White_Space property of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One forward pass, because UTF-8 is awkward to decode backwards. begin stays at s.size() until
// something other than a space is met, and end moves to just past the latest such character, so
// inner spaces survive. The result is a view into s.
std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = decode_at(s, i);
    // A byte that does not decode counts as one non-space character: it is kept in the result, and
    // the loop still advances.
    const std::size_t len = cp.length == 0 ? 1 : cp.length;
    if (cp.length == 0 || !is_unicode_space(cp.value)) {
      if (begin == s.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin == s.size() ? std::string_view{} : s.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> read_sql_server_text(const SqlServerRow& row, std::string_view column) {
  const SqlServerValue* v = row.find(column);
  // The move takes the text out of the copy that get made; the row keeps its own.
  if (auto c = get<SqlChars>(v)) return std::move(c->text);
  if (auto x = get<SqlXml>(v)) return std::move(x->text);
  return std::nullopt;
}

// smallint and tinyint are not taken here and give no value; read_sql_server_i64 handles those two
// itself.
std::optional<double> read_sql_server_f64(const SqlServerRow& row, std::string_view column) {
  const SqlServerValue* v = row.find(column);
  if (auto d = get<double>(v)) return *d;
  if (auto f = get<float>(v)) return static_cast<double>(*f);
  if (auto b = get<std::int64_t>(v)) return static_cast<double>(*b);
  if (auto i = get<std::int32_t>(v)) return static_cast<double>(*i);
  if (v != nullptr) {
    if (const SqlDecimal* d = std::get_if<SqlDecimal>(v)) return decimal_to_f64(*d);
  }
  return std::nullopt;
}

// Converting a double outside the target's range is undefined behaviour in C++, so the limits are
// tested before the cast. The lower test is strict because -2^63 itself fits.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; everything from it up is beyond the largest int64.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The integer kinds are tried first so that a bigint stays exact: through a double,
// 9007199254740993 would become 9007199254740992. What remains is float, real and decimal, where
// 12.9 gives 12.
std::optional<std::int64_t> read_sql_server_i64(const SqlServerRow& row, std::string_view column) {
  const SqlServerValue* v = row.find(column);
  if (auto b = get<std::int64_t>(v)) return *b;
  if (auto i = get<std::int32_t>(v)) return *i;
  if (auto s = get<std::int16_t>(v)) return *s;
  if (auto t = get<std::uint8_t>(v)) return *t;
  if (auto f = read_sql_server_f64(row, column)) return saturating_i64(*f);
  return std::nullopt;
}

bool read_sql_server_bool(const SqlServerRow& row, std::string_view column) {
  return get<bool>(row.find(column)).value_or(false);
}

std::optional<UtcTime> read_sql_server_datetime(const SqlServerRow& row, std::string_view column) {
  const SqlServerValue* v = row.find(column);
  if (v == nullptr) return std::nullopt;
  if (const auto* dt = std::get_if<SqlDateTime>(v)) return civil_to_utc(dt->value);
  if (const auto* dto = std::get_if<SqlDateTimeOffset>(v)) {
    auto local = civil_to_utc(dto->local);
    if (!local) return std::nullopt;
    // The offset is east of UTC, so it is subtracted: 01:30 at +120 minutes is 23:30 UTC on the
    // day before. Offsets are whole minutes, which leaves the nanoseconds untouched.
    UtcTime utc{.seconds = local->seconds - std::int64_t{dto->offset_minutes} * 60, .nanos = local->nanos};
    // An offset can carry the first or last day of the calendar past what a time stamp holds.
    const auto lowest = json::utc_from_civil(0, 1, 1, 0, 0, 0, 0);
    const auto highest = json::utc_from_civil(9999, 12, 31, 23, 59, 59, 999'999'999);
    if (!lowest || !highest || utc < *lowest || utc > *highest) return std::nullopt;
    return utc;
  }
  return std::nullopt;
}

namespace {

// Each name is quoted on its own, so the separating commas stay outside the quotes.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += quote_ident(Engine::sql_server, n);
  }
  return out;
}

}  // namespace

std::string build_sql_server_index_definition(std::string_view schema, std::string_view table, std::string_view name,
                                              const std::vector<std::string>& keys,
                                              const std::vector<std::string>& included, bool is_unique) {
  std::string out = is_unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  out += quote_ident(Engine::sql_server, name);
  out += " ON ";
  out += quote_ident(Engine::sql_server, schema);
  out += '.';
  out += quote_ident(Engine::sql_server, table);
  out += " (";
  out += quoted_list(keys);
  out += ')';
  // The clause is left out altogether when there are no included columns, as T-SQL does not accept
  // an empty INCLUDE list.
  if (!included.empty()) {
    out += " INCLUDE (";
    out += quoted_list(included);
    out += ')';
  }
  out += ';';
  return out;
}

std::vector<std::string> split_column_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With start equal to the size, one last empty piece is read and dropped, which covers empty
  // text and a trailing comma. The step past the final piece then makes start size + 1 and ends
  // the loop. "[A], ,B" gives A and B.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trim_unicode_space(text.substr(start, comma - start));
    while (!piece.empty() && piece.front() == '[') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ']') piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace td
