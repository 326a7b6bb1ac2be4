/*
 * Fetches the plan of one statement from either kind of server. The entry point finds the
 * connection profile, gets its password, connects, and then lets the type of the open connection
 * choose the SQL Server or the PostgreSQL path; the first step that fails ends the request with
 * its error. SQL Server needs a session mode switched on and off around the statement, so those
 * calls must run in order on one connection. PostgreSQL needs just a prefix on the statement, and
 * its JSON answer is compacted before it is returned.
 */
#include "engine/plans.h"

#include <utility>
#include <variant>

#include "engine/mssql/client.h"
#include "profiles/store.h"

namespace td {
namespace {

// There is no ANALYZE here, and that is what keeps PostgreSQL from executing the statement while
// planning it.
constexpr std::string_view kExplainPrefix = "EXPLAIN (FORMAT JSON, VERBOSE, COSTS) ";

// Both callables hold the client by reference, so the session must not outlive it.
SqlServerPlanSession plan_session(SqlServerClient& client) {
  return SqlServerPlanSession{
      .batch = [&client](std::string_view sql) { return run_sql_server_batch(client, sql); },
      .query = [&client](std::string_view sql) { return query_sql_server(client, sql); }};
}

}  // namespace

Result<std::string> explain_sql_server(const SqlServerPlanSession& session, std::string_view statement) {
  // Calling an empty std::function would throw, so a session without its callables is turned into
  // an ordinary failure first.
  if (!session.batch || !session.query)
    return fail("could not enter showplan mode: the connection to the server is closed");
  TRY_CTX(session.batch("SET SHOWPLAN_XML ON"), "could not enter showplan mode");
  // The outcome is kept unexamined until the mode is off again. Returning early on an error here
  // would leave the session answering later statements with plans instead of running them.
  auto plan = session.query(statement);
  if (auto off = session.batch("SET SHOWPLAN_XML OFF"); !off)
    return fail("the plan was requested but the session could not be returned to normal (" + off.error() +
                "); reconnect before scanning again");
  if (!plan) return fail("the statement would not compile: " + plan.error());
  constexpr const char* kNoPlan = "SQL Server returned no plan for that statement.";
  if (plan->empty() || plan->front().columns.empty()) return fail(kNoPlan);
  // The plan is taken by position, not by column name, and may arrive as character data or as xml.
  const SqlServerValue& first = plan->front().columns.front().value;
  if (const auto* chars = std::get_if<SqlChars>(&first)) return chars->text;
  if (const auto* xml = std::get_if<SqlXml>(&first)) return xml->text;
  return fail(kNoPlan);
}

Result<std::string> explain_postgres(PgClient& client, std::string_view statement) {
  const auto rows = TRY_CTX(query_postgres(client, std::string(kExplainPrefix) + std::string(statement)), "EXPLAIN failed");
  constexpr const char* kNoPlan = "EXPLAIN returned no plan";
  if (rows.empty() || rows.front().values.empty()) return fail(kNoPlan);
  const PgValue& plan = rows.front().values.front();
  if (plan.type != pg_type::json && plan.type != pg_type::jsonb) return fail(kNoPlan);
  // data is empty for SQL NULL and for bytes that did not decode; both end as "no plan".
  const auto* text = plan.data ? std::get_if<std::string>(&*plan.data) : nullptr;
  if (text == nullptr) return fail(kNoPlan);
  return compact_json_text(*text);
}

// A single pass that tracks whether it is inside a string. It does not validate: malformed input
// is copied through with the white space outside strings removed.
std::string compact_json_text(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      out += c;
      // The character after a backslash never closes the string. In "a\" b" the inner quote is
      // skipped and the space kept, while in "a\\" the second backslash uses up the escape and the
      // last quote closes.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out += c;
  }
  return out;
}

Result<std::string> explain_query(const std::filesystem::path& config_dir, const Uuid& id,
                                  std::string_view statement, const EngineAccess& access) {
  const ConnectionProfile profile = TRY(find_profile(config_dir, id));
  const std::string password = TRY(saved_password(access, id));
  // Dropped at the end of this function on every path, which closes the connection.
  EngineConnection connection = TRY(connect_with(access, profile, password));
  // One overload per connection type; std::visit will not compile if the variant gains a type that
  // has no overload here.
  struct Explain {
    std::string_view statement;
    [[nodiscard]] Result<std::string> operator()(SqlServerConnection& c) const {
      return explain_sql_server(plan_session(c.client), statement);
    }
    [[nodiscard]] Result<std::string> operator()(PostgresConnection& c) const {
      return explain_postgres(c.client, statement);
    }
  };
  return std::visit(Explain{statement}, connection);
}

Result<std::string> explain_query(const std::filesystem::path& config_dir, const Uuid& id,
                                  std::string_view statement) {
  return explain_query(config_dir, id, statement, default_engine_access());
}

}  // namespace td
