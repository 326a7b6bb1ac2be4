/*
 * Turns one cell of a row into an optional value, checking both the column's type and the kind of
 * value stored for it. The read functions tell data_of which types they accept, get back a pointer
 * into the row or null, and return a copy, so their results outlive the row. Integers of either
 * width are read as 64-bit values, which is why the 32-bit reads check the range before they
 * narrow.
 */
#include "engine/postgres/rows.h"

#include <cstdint>
#include <initializer_list>

namespace td {
namespace {

// The pointer aims into `row` and is good only while that row lives. A listed type whose stored
// value is not a T also gives null, because get_if checks it.
template <class T>
const T* data_of(const PgRow& row, std::string_view column, std::initializer_list<std::uint32_t> types) {
  const PgValue* v = row.find(column);
  if (v == nullptr || !v->data) return nullptr;
  for (auto t : types)
    if (v->type == t) return std::get_if<T>(&*v->data);
  return nullptr;
}

}  // namespace

[[nodiscard]] std::optional<std::string> read_postgres_text(const PgRow& row, std::string_view column) {
  const auto* s = data_of<std::string>(
      row, column, {pg_type::text, pg_type::varchar, pg_type::bpchar, pg_type::name, pg_type::unknown});
  if (s == nullptr) return std::nullopt;
  return *s;
}

[[nodiscard]] std::optional<double> read_postgres_f64(const PgRow& row, std::string_view column) {
  if (const auto* d = data_of<double>(row, column, {pg_type::float8})) return *d;
  // Beyond 2^53 the cast may round: 9007199254740993 becomes 9007199254740992.
  if (const auto* i = data_of<std::int64_t>(row, column, {pg_type::int8, pg_type::int4}))
    return static_cast<double>(*i);
  return std::nullopt;
}

[[nodiscard]] std::optional<std::int64_t> read_postgres_i64(const PgRow& row, std::string_view column) {
  if (const auto* i = data_of<std::int64_t>(row, column, {pg_type::int8, pg_type::int4})) return *i;
  return std::nullopt;
}

bool read_postgres_bool(const PgRow& row, std::string_view column) {
  const auto* b = data_of<bool>(row, column, {pg_type::boolean});
  return b != nullptr && *b;
}

[[nodiscard]] std::optional<std::int32_t> read_postgres_i32(const PgRow& row, std::string_view column) {
  // A bigint column gives no value here, even when its number would fit.
  const auto* i = data_of<std::int64_t>(row, column, {pg_type::int4});
  if (i == nullptr || *i < INT32_MIN || *i > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

[[nodiscard]] std::optional<UtcTime> read_postgres_time(const PgRow& row, std::string_view column) {
  const auto* t = data_of<UtcTime>(row, column, {pg_type::timestamptz});
  if (t == nullptr) return std::nullopt;
  return *t;
}

[[nodiscard]] std::optional<std::vector<std::string>> read_postgres_text_list(const PgRow& row,
                                                                            std::string_view column) {
  const auto* l = data_of<std::vector<std::string>>(
      row, column, {pg_type::text_array, pg_type::name_array, pg_type::varchar_array, pg_type::bpchar_array});
  if (l == nullptr) return std::nullopt;
  return *l;
}

[[nodiscard]] std::optional<std::vector<std::int32_t>> read_postgres_i32_list(const PgRow& row,
                                                                            std::string_view column) {
  const auto* l = data_of<std::vector<std::int64_t>>(row, column, {pg_type::int4_array});
  if (l == nullptr) return std::nullopt;
  std::vector<std::int32_t> out;
  out.reserve(l->size());
  for (auto v : *l) {
    // One element out of range drops the whole list, so a caller never gets a shortened one; an
    // empty array still gives an empty list, not nullopt.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    out.push_back(static_cast<std::int32_t>(v));
  }
  return out;
}

}  // namespace td
