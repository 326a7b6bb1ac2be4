#pragma once
// Reading one SQL Server database into a Snapshot through the query seam.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mssql/value.h"
#include "json/result.h"
#include "json/time.h"
#include "snapshot/records.h"

namespace td {

// How many statements the collector asks for, and how many of them get a plan.
inline constexpr int SQL_SERVER_STATEMENT_LIMIT = 50;
inline constexpr std::size_t SQL_SERVER_PLAN_LIMIT = 10;

// Reads the server, then the parts of the snapshot one query at a time. Only the server version
// fails the collection; every other part that cannot be read leaves its figures at their defaults,
// with a note where the user can act on it. `clock` stamps collected_at once the server facts are in
// (the system clock when empty).
[[nodiscard]] Result<Snapshot> collect_sql_server(const SqlServerQuery& query, std::string_view database,
                                                  const std::function<UtcTime()>& clock);
[[nodiscard]] Result<Snapshot> collect_sql_server(const SqlServerQuery& query, std::string_view database);

// Appends a database option as a Setting with source "database option".
void push_database_option(std::vector<Setting>& settings, std::string_view name, std::string value);

// The leading number of a version text such as 16.0.4135.4; 0 when it is not one.
[[nodiscard]] std::uint32_t sql_server_major_version(std::string_view version);

}  // namespace td
