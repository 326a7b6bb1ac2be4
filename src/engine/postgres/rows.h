#pragma once
// Reading one column of a PostgreSQL row into the collector's types. A read never fails: a
// missing column, a type the read does not accept and NULL all give no value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/postgres/client.h"

namespace td {

// text, varchar, char(n), name and unknown.
[[nodiscard]] std::optional<std::string> read_postgres_text(const PgRow& row, std::string_view column);
// double precision, else bigint, else integer.
[[nodiscard]] std::optional<double> read_postgres_f64(const PgRow& row, std::string_view column);
// bigint, else integer.
[[nodiscard]] std::optional<std::int64_t> read_postgres_i64(const PgRow& row, std::string_view column);
// boolean; false when there is no value.
bool read_postgres_bool(const PgRow& row, std::string_view column);
// integer only.
[[nodiscard]] std::optional<std::int32_t> read_postgres_i32(const PgRow& row, std::string_view column);
// timestamp with time zone only.
[[nodiscard]] std::optional<UtcTime> read_postgres_time(const PgRow& row, std::string_view column);
// text[], name[] (and the other text-type arrays).
[[nodiscard]] std::optional<std::vector<std::string>> read_postgres_text_list(const PgRow& row,
                                                                            std::string_view column);
// integer[] only.
[[nodiscard]] std::optional<std::vector<std::int32_t>> read_postgres_i32_list(const PgRow& row,
                                                                            std::string_view column);

}  // namespace td
