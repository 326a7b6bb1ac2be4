/*
 * Takes a fix from a profile id to a row count. The profile is looked up and checked first, then
 * the password is read, then a connection is opened, and std::visit picks the path for the engine
 * behind it. Each step returns early on failure, so a later one never starts. PostgreSQL needs its
 * read-only default lifted around the statements, while SQL Server needs row counting switched
 * back on. The hooks in EngineAccess and PostgresFixSession stand between this logic and the real
 * keychain and servers.
 */
#include "engine/apply.h"

#include <charconv>
#include <utility>
#include <variant>

#include "engine/statements.h"
#include "json/text.h"
#include "profiles/passwords.h"
#include "profiles/store.h"

namespace td {
namespace {

// This changes the default for transactions that start afterwards, so it has to be sent before the
// fix's first statement rather than within the same transaction.
constexpr std::string_view kEnableWrites = "SET default_transaction_read_only = off";
constexpr std::string_view kRestoreReadOnly = "SET default_transaction_read_only = on";
constexpr std::string_view kNoConnection = "no connection to the server";

std::string typographic(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

// Production is tested first and wins over allow_apply: a production profile with the switch on is
// still refused, with the message about its environment.
[[nodiscard]] Status check_guards(const ConnectionProfile& p) {
  if (p.environment == Environment::production)
    return fail(typographic(p.name) +
                " is marked as a production connection. Change its environment to staging or development, or run "
                "the script yourself.");
  if (!p.allow_apply)
    return fail(typographic(p.name) + " does not have \u201callow this app to apply fixes\u201d switched on.");
  return {};
}

}  // namespace

EngineAccess default_engine_access() {
  return EngineAccess{
      .read_password = [](const Uuid& id) { return read_password(id); },
      .connect = [](const ConnectionProfile& p, std::string_view password) { return connect(p, password); }};
}

Result<std::string> saved_password(const EngineAccess& access, const Uuid& id) {
  // Two layers can come back: a failed Result when the read itself went wrong, and an empty
  // optional when nothing is stored. Only the second gets the message below.
  std::optional<std::string> password = TRY(access.read_password ? access.read_password(id) : read_password(id));
  if (!password) return fail("No password is saved for this connection.");
  return std::move(*password);
}

Result<EngineConnection> connect_with(const EngineAccess& access, const ConnectionProfile& profile,
                                      std::string_view password) {
  if (!access.connect) return connect(profile, password);
  return access.connect(profile, password);
}

Result<std::uint64_t> run_postgres_fix(const PostgresFixSession& session, std::string_view sql) {
  // Both hooks are tested before either is called, because calling an empty std::function throws
  // std::bad_function_call.
  if (!session.simple || !session.execute) return fail("enable writes: " + std::string(kNoConnection));
  TRY_CTX(session.simple(kEnableWrites), "enable writes");
  Result<std::uint64_t> outcome = std::uint64_t{0};
  for (const std::string& statement : split_postgres_statements(sql)) {
    auto rows = session.execute(statement);
    if (!rows) {
      outcome = fail("execute: " + rows.error());
      // Leaves the loop rather than the function, so the switch back to read-only below still
      // runs. Later statements are skipped, and no rollback is issued here for earlier ones.
      break;
    }
    *outcome += *rows;
  }
  if (auto restored = session.simple(kRestoreReadOnly); !restored) {
    report_on_stderr("failed to restore read-only session", restored.error());
  }
  return outcome;
}

// Both lambdas hold a reference to `client`, so the session must not outlive it or be used after
// the client has been moved elsewhere.
PostgresFixSession postgres_fix_session(PgClient& client) {
  return PostgresFixSession{
      .simple = [&client](std::string_view sql) { return run_postgres_batch(client, sql); },
      .execute = [&client](std::string_view statement) { return execute_postgres(client, statement); }};
}

Result<std::string> apply_fix(const std::filesystem::path& config_dir, const Uuid& id, std::string_view sql,
                              const EngineAccess& access) {
  const ConnectionProfile profile = TRY(find_profile(config_dir, id));
  // Must stay ahead of the password read and the connect, so that a refused profile touches
  // neither the keychain nor the server.
  TRY_STATUS(check_guards(profile));
  const std::string password = TRY(saved_password(access, id));
  // Dropped at the end of this function on every path, which closes the connection.
  EngineConnection connection = TRY(connect_with(access, profile, password));
  struct Run {
    std::string_view sql;
    [[nodiscard]] Result<std::uint64_t> operator()(SqlServerConnection& c) const {
      // The session runs with NOCOUNT ON, under which the server reports no row counts at
      // all; the fix's own counts are what the answer reports. The session ends with this command.
      if (auto counted = run_sql_server_batch(c.client, "SET NOCOUNT OFF;"); !counted) {
        return fail("execute: " + counted.error());
      }
      auto rows = execute_sql_server(c.client, sql);
      if (!rows) return fail("execute: " + rows.error());
      return rows;
    }
    [[nodiscard]] Result<std::uint64_t> operator()(PostgresConnection& c) const {
      return run_postgres_fix(postgres_fix_session(c.client), sql);
    }
  };
  const std::uint64_t rows = TRY(std::visit(Run{sql}, connection));
  return "Applied against " + typographic(profile.name) + ". " + json::format_u64(rows) +
         " row(s) reported affected. Re-run the scan to confirm the finding has cleared.";
}

Result<std::string> apply_fix(const std::filesystem::path& config_dir, const Uuid& id, std::string_view sql) {
  return apply_fix(config_dir, id, sql, default_engine_access());
}

}  // namespace td
