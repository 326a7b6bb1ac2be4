/*
 * Builders that tag a C++ value with a PostgreSQL type id and gather such cells into a row, so a
 * test can hand typed results to code that expects a query's answer.
 */
#pragma once
// Rows built by hand, as query_postgres would give them, for tests of the readers and the collector.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/postgres/client.h"

namespace td::testing {

inline PgValue pg_text(std::string s, std::uint32_t type = pg_type::text) { return {type, PgData(std::move(s))}; }
inline PgValue pg_int(std::int64_t v, std::uint32_t type = pg_type::int8) { return {type, PgData(v)}; }
inline PgValue pg_f8(double v) { return {pg_type::float8, PgData(v)}; }
inline PgValue pg_bool(bool v) { return {pg_type::boolean, PgData(v)}; }
inline PgValue pg_time(UtcTime t) { return {pg_type::timestamptz, PgData(t)}; }
inline PgValue pg_texts(std::vector<std::string> v, std::uint32_t type = pg_type::text_array) {
  return {type, PgData(std::move(v))};
}
inline PgValue pg_ints(std::vector<std::int64_t> v) { return {pg_type::int4_array, PgData(std::move(v))}; }
// The type stays set while the value is nullopt, as a NULL still belongs to a typed column.
inline PgValue pg_null(std::uint32_t type) { return {type, std::nullopt}; }

// Names and values are pushed in one pass, so columns[i] names values[i]; equal names are kept,
// not merged.
inline PgRow pg_row(std::initializer_list<std::pair<std::string, PgValue>> cells) {
  auto names = std::make_shared<std::vector<std::string>>();
  PgRow row;
  for (const auto& [name, value] : cells) {
    names->push_back(name);
    row.values.push_back(value);
  }
  row.columns = std::move(names);
  return row;
}

}  // namespace td::testing
