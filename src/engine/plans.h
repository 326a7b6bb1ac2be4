#pragma once
// A statement's execution plan without running it: SQL Server's showplan XML, or PostgreSQL's
// EXPLAIN output as compact JSON.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/apply.h"
#include "engine/mssql/value.h"
#include "engine/postgres/client.h"
#include "json/result.h"
#include "json/uuid.h"

namespace td {

// A SQL Server session as the plan request needs it; an empty one fails as a closed connection does.
struct SqlServerPlanSession {
  std::function<Status(std::string_view)> batch{};
  std::function<Result<std::vector<SqlServerRow>>(std::string_view)> query{};
};

// SHOWPLAN_XML on, the statement, off again whatever the statement gave (a failure to switch it
// off wins). Failures: "could not enter showplan mode: {e}", "the plan was requested but the
// session could not be returned to normal ({e}); reconnect before scanning again", "the statement
// would not compile: {e}", "SQL Server returned no plan for that statement.".
[[nodiscard]] Result<std::string> explain_sql_server(const SqlServerPlanSession& session, std::string_view statement);

// EXPLAIN (FORMAT JSON, VERBOSE, COSTS) as one prepared statement. Failures: "EXPLAIN failed: {e}",
// "EXPLAIN returned no plan".
[[nodiscard]] Result<std::string> explain_postgres(PgClient& client, std::string_view statement);

// The JSON text with the white space between tokens removed; strings, keys and numbers unchanged.
[[nodiscard]] std::string compact_json_text(std::string_view json);

// The body of the explain_query command. Failures, in the order tried: find_profile's, the
// password's, connect's, then the engine's.
[[nodiscard]] Result<std::string> explain_query(const std::filesystem::path& config_dir, const Uuid& id,
                                                std::string_view statement, const EngineAccess& access);
[[nodiscard]] Result<std::string> explain_query(const std::filesystem::path& config_dir, const Uuid& id,
                                                std::string_view statement);

}  // namespace td
