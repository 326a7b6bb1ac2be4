/*
 * Opens a database session for a profile and brings it into a fixed state before anyone can use
 * it. connect picks the client by engine, logs in, then sends one batch of settings built from the
 * profile's time-out. The result is a variant, and collect_snapshot later visits it to run the
 * matching collector over the same live client.
 */
#include "engine/connection.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/mssql/collect.h"
#include "engine/postgres/collect.h"
#include "json/text.h"

namespace td {
namespace {

}  // namespace

std::uint64_t session_timeout_ms(Engine engine, std::uint64_t query_timeout_seconds) {
  std::uint64_t ms = 0;
  // The builtin returns true when the product does not fit, leaving a wrapped value in `ms`, which
  // is then replaced by the maximum.
  if (__builtin_mul_overflow(query_timeout_seconds, std::uint64_t{1000}, &ms)) ms = std::numeric_limits<std::uint64_t>::max();
  switch (engine) {
    // SQL Server waits are capped at one minute: 30 seconds gives 30000, while 90 seconds gives
    // 60000 rather than 90000. PostgreSQL gets the product uncapped.
    case Engine::sql_server: return std::min<std::uint64_t>(ms, 60'000);
    case Engine::postgres: return ms;
  }
  std::unreachable();
}

// One number serves all three time-outs, so 30000 limits a statement, a lock wait and an idle open
// transaction to 30 seconds each. The last setting makes new transactions read-only, which
// run_postgres_fix lifts for a fix and then puts back.
std::string postgres_session_sql(std::uint64_t timeout_ms) {
  const std::string ms = json::format_u64(timeout_ms);
  return "SET statement_timeout = " + ms + "; SET lock_timeout = " + ms +
         "; SET idle_in_transaction_session_timeout = " + ms + "; SET default_transaction_read_only = on;";
}

Result<EngineConnection> connect(const ConnectionProfile& profile, std::string_view password) {
  switch (profile.engine) {
    case Engine::sql_server: {
      SqlServerClient client = TRY(connect_sql_server(SqlServerConnectOptions{
          .host = profile.host,
          .port = profile.port,
          .database = profile.database,
          .user = profile.username,
          .password = std::string(password),
          .encrypt = profile.encrypt,
          .trust_server_certificate = profile.trust_server_certificate}));
      const auto ms = session_timeout_ms(Engine::sql_server, profile.query_timeout_seconds);
      // On failure `client` is dropped here, closing the half-configured session.
      TRY_CTX(run_sql_server_batch(client, sql_server_session_sql(ms)), "configure session");
      // The client is moved into the variant only after the batch succeeded, so ownership of the
      // open session passes to the caller.
      return EngineConnection(SqlServerConnection{.client = std::move(client), .database = profile.database});
    }
    case Engine::postgres: {
      PgClient client = TRY(connect_postgres(PostgresConnectOptions{.host = profile.host,
                                                                    .port = profile.port,
                                                                    .user = profile.username,
                                                                    .password = std::string(password),
                                                                    .database = profile.database,
                                                                    .encrypt = profile.encrypt,
                                                                    .trust_server_certificate =
                                                                        profile.trust_server_certificate}));
      const auto ms = session_timeout_ms(Engine::postgres, profile.query_timeout_seconds);
      // On failure `client` is dropped here, closing the half-configured session.
      TRY_CTX(run_postgres_batch(client, postgres_session_sql(ms)), "configure session");
      return EngineConnection(PostgresConnection{
          .database = profile.database, .client = std::move(client), .block_size = 8192, .version_num = 0});
    }
  }
  // Reached only if profile.engine holds a value outside the enumeration, which is undefined
  // behaviour. A new engine needs its own case above.
  std::unreachable();
}

Result<Snapshot> collect_snapshot(EngineConnection& connection) {
  struct Visit {
    [[nodiscard]] Result<Snapshot> operator()(SqlServerConnection& c) const {
      // The collector sees only a query function, not the connection. The lambda borrows `c`,
      // which stays alive for the length of this call.
      return collect_sql_server([&c](std::string_view sql) { return query_sql_server(c.client, sql); }, c.database);
    }
    [[nodiscard]] Result<Snapshot> operator()(PostgresConnection& c) const { return collect_postgres(c); }
  };
  return std::visit(Visit{}, connection);
}

}  // namespace td
