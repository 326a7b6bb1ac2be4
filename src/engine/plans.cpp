#include "engine/plans.h"

#include <libpq-fe.h>

#include <memory>
#include <utility>
#include <variant>

#include "engine/mssql/client.h"
#include "profiles/store.h"

namespace td {
namespace {

constexpr std::string_view kExplainPrefix = "EXPLAIN (FORMAT JSON, VERBOSE, COSTS) ";
constexpr std::uint32_t kJsonType = 114;
constexpr std::uint32_t kJsonbType = 3802;

std::string trimmed(const char* message) {
  std::string_view text = message == nullptr ? std::string_view{} : std::string_view(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return text.empty() ? std::string("unknown error") : std::string(text);
}

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};

SqlServerPlanSession plan_session(SqlServerClient& client) {
  return SqlServerPlanSession{
      .batch = [&client](std::string_view sql) { return run_sql_server_batch(client, sql); },
      .query = [&client](std::string_view sql) { return query_sql_server(client, sql); }};
}

}  // namespace

Result<std::string> explain_sql_server(const SqlServerPlanSession& session, std::string_view statement) {
  if (!session.batch || !session.query)
    return fail("could not enter showplan mode: the connection to the server is closed");
  TRY_CTX(session.batch("SET SHOWPLAN_XML ON"), "could not enter showplan mode");
  auto plan = session.query(statement);
  if (auto off = session.batch("SET SHOWPLAN_XML OFF"); !off)
    return fail("the plan was requested but the session could not be returned to normal (" + off.error() +
                "); reconnect before scanning again");
  if (!plan) return fail("the statement would not compile: " + plan.error());
  constexpr const char* kNoPlan = "SQL Server returned no plan for that statement.";
  if (plan->empty() || plan->front().columns.empty()) return fail(kNoPlan);
  const SqlServerValue& first = plan->front().columns.front().value;
  if (const auto* chars = std::get_if<SqlChars>(&first)) return chars->text;
  if (const auto* xml = std::get_if<SqlXml>(&first)) return xml->text;
  return fail(kNoPlan);
}

Result<std::string> explain_postgres(PgClient& client, std::string_view statement) {
  PGconn* conn = client.raw();
  if (conn == nullptr) return fail("EXPLAIN failed: no connection to the server");
  // libpq takes C strings: a NUL would silently cut the statement short.
  if (statement.find('\0') != std::string_view::npos) return fail("EXPLAIN failed: the SQL text contains a NUL character");
  const std::string text = std::string(kExplainPrefix) + std::string(statement);
  // Text results: the plan is wanted as the server wrote it.
  std::unique_ptr<PGresult, ResultFree> res(PQexecParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!res) {
    std::string error = trimmed(PQerrorMessage(conn));
    client.note_if_broken();
    return fail("EXPLAIN failed: " + error);
  }
  const ExecStatusType st = PQresultStatus(res.get());
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY) {
    std::string error = trimmed(PQresultErrorMessage(res.get()));
    client.note_if_broken();
    return fail("EXPLAIN failed: " + error);
  }
  if (st != PGRES_TUPLES_OK || PQntuples(res.get()) == 0 || PQnfields(res.get()) == 0 ||
      PQgetisnull(res.get(), 0, 0) != 0)
    return fail("EXPLAIN returned no plan");
  const Oid type = PQftype(res.get(), 0);
  if (type != kJsonType && type != kJsonbType) return fail("EXPLAIN returned no plan");
  return compact_json_text(std::string_view(PQgetvalue(res.get(), 0, 0),
                                            static_cast<std::size_t>(PQgetlength(res.get(), 0, 0))));
}

std::string compact_json_text(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      out += c;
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
