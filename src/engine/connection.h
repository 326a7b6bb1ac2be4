#pragma once
// The door to the user's database servers: one connection to one database per command,
// put into the program's fixed session settings.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/mssql/client.h"
#include "engine/postgres/client.h"
#include "json/result.h"
#include "profiles/profile.h"
#include "snapshot/records.h"

namespace td {

struct SqlServerConnection {
  SqlServerClient client{};
  std::string database{};
};

using EngineConnection = std::variant<SqlServerConnection, PostgresConnection>;

// The session time-out in milliseconds for query_timeout_seconds; the product saturates rather
// than wrapping, so a huge value stays huge (and the server refuses it) instead of turning small.
std::uint64_t session_timeout_ms(Engine engine, std::uint64_t query_timeout_seconds);

// The PostgreSQL session batch for a time-out in milliseconds.
std::string postgres_session_sql(std::uint64_t timeout_ms);

// Connects and configures the session; a connection whose set-up failed is never returned.
[[nodiscard]] Result<EngineConnection> connect(const ConnectionProfile& profile, std::string_view password);

// Collects with the engine's collector; the PostgreSQL collector updates block_size and version_num.
[[nodiscard]] Result<Snapshot> collect_snapshot(EngineConnection& connection);

}  // namespace td
