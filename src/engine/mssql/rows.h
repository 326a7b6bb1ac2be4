#pragma once
// Reading one column of a SQL Server row into the collector's types, and the two text helpers of the
// SQL Server collector. A read never fails: a missing column, NULL and a kind the read does not take
// all give no value, and the collector picks its own default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mssql/value.h"
#include "json/time.h"

namespace td {

// Character data, or the text of an xml value.
[[nodiscard]] std::optional<std::string> read_sql_server_text(const SqlServerRow& row, std::string_view column);
// bigint, int, smallint, tinyint; else the float reading turned into an integer.
[[nodiscard]] std::optional<std::int64_t> read_sql_server_i64(const SqlServerRow& row, std::string_view column);
// float, real, bigint, int, decimal.
[[nodiscard]] std::optional<double> read_sql_server_f64(const SqlServerRow& row, std::string_view column);
// bit; false when there is no value.
[[nodiscard]] bool read_sql_server_bool(const SqlServerRow& row, std::string_view column);
// datetime, smalldatetime and datetime2 taken as UTC as they stand; datetimeoffset at its instant.
[[nodiscard]] std::optional<UtcTime> read_sql_server_datetime(const SqlServerRow& row, std::string_view column);

// Toward zero, saturating at the 64-bit limits, NaN as 0.
[[nodiscard]] std::int64_t saturating_i64(double v);

// CREATE [UNIQUE ]INDEX [name] ON [schema].[table] (keys)[ INCLUDE (included)];
[[nodiscard]] std::string build_sql_server_index_definition(std::string_view schema, std::string_view table,
                                                            std::string_view name,
                                                            const std::vector<std::string>& keys,
                                                            const std::vector<std::string>& included, bool is_unique);

// "[CustomerId], [OrderDate]" → CustomerId, OrderDate; empty pieces are dropped.
[[nodiscard]] std::vector<std::string> split_column_list(std::string_view text);

}  // namespace td
