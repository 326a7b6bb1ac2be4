#pragma once
// Reading one PostgreSQL database into a Snapshot.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/postgres/client.h"
#include "json/result.h"
#include "snapshot/records.h"

namespace td {

// The seam the collector reads through: one SQL text in, its rows or the client's error text out.
using PgQuery = std::function<Result<std::vector<PgRow>>(const std::string& sql)>;

// What the collector reads and updates of the connection; a null pointer is not updated.
struct PostgresCollectTarget {
  std::string_view database{};
  std::int64_t* block_size = nullptr;
  std::int32_t* version_num = nullptr;
};

[[nodiscard]] Result<Snapshot> collect_postgres(const PgQuery& query, PostgresCollectTarget target);
[[nodiscard]] Result<Snapshot> collect_postgres(PostgresConnection& connection);

// The version-dependent texts, for the steps that depend on the server version.
std::string postgres_index_sql(std::int32_t version_num);
std::string postgres_statement_sql(std::int32_t version_num);

// pg_get_indexdef quotes a column name that needs quoting; foreign keys and columns carry it bare.
// A text that is exactly one double-quoted identifier is unquoted; anything else is kept.
std::string unquote_index_column(std::string text);

}  // namespace td
