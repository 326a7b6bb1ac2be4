/*
 * Reads the clusters' addresses and roles from the environment and gives live tests the means to
 * use them. TD_REQUIRE_LIVE_POSTGRES opens a test and yields a LivePostgres, from which
 * live_profile builds the profile handed to the code being tested. The admin helpers go through
 * libpq directly, so that set-up and checks do not depend on that code. OwnDatabase and
 * backends_left build on them to isolate a test and to wait for sessions to end.
 */
#pragma once
// The throwaway clusters scripts/services/postgres.sh starts, as the live tests see them.
// Outside CI a missing cluster skips the test; under CI=true it fails it.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "profiles/profile.h"

namespace td::testing {

struct LivePostgres {
  std::string host{};
  std::uint16_t port = 0;
  // Port of the cluster that runs without TLS; `port` belongs to the one that offers it.
  std::uint16_t notls_port = 0;
  std::string database{};
  std::string user{};
  std::string password{};
  std::string admin_user{};
  std::string admin_password{};
  // A role that pg_hba.conf turns away, so its login fails even with the right password.
  std::string refused_user{};
  // Kept for sessions whose backends are counted by user name; other use of this role at the same
  // time would upset those counts.
  std::string probe_user{};
  // Path of the PEM file holding the TLS cluster's certificate, not the certificate text.
  std::string certificate{};
};

inline std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  // Building a std::string from a null pointer is undefined, so an unset variable becomes an empty
  // string here.
  return v == nullptr ? std::string{} : std::string(v);
}

inline bool under_ci() { return env_or_empty("CI") == "true"; }

inline std::optional<LivePostgres> live_postgres() {
  // atoi gives 0 for an empty or non-numeric text, so a port that is not set or not readable falls
  // under the same check as a missing one.
  LivePostgres pg{.host = env_or_empty("TD_PG_HOST"),
                  .port = static_cast<std::uint16_t>(std::atoi(env_or_empty("TD_PG_PORT").c_str())),
                  .notls_port = static_cast<std::uint16_t>(std::atoi(env_or_empty("TD_PG_NOTLS_PORT").c_str())),
                  .database = env_or_empty("TD_PG_DATABASE"),
                  .user = env_or_empty("TD_PG_USER"),
                  .password = env_or_empty("TD_PG_PASSWORD"),
                  .admin_user = env_or_empty("TD_PG_ADMIN_USER"),
                  .admin_password = env_or_empty("TD_PG_ADMIN_PASSWORD"),
                  .refused_user = env_or_empty("TD_PG_REFUSED_USER"),
                  .probe_user = env_or_empty("TD_PG_PROBE_USER"),
                  .certificate = env_or_empty("TD_PG_SSL_CERT")};
  // The database name, the passwords and the certificate path are not checked here; when one is
  // missing, the tests run and fail where it is needed.
  if (pg.host.empty() || pg.port == 0 || pg.notls_port == 0 || pg.user.empty() || pg.admin_user.empty() ||
      pg.probe_user.empty() || pg.refused_user.empty())
    return std::nullopt;
  return pg;
}

// Use it as a statement in the body of a test: FAIL and GTEST_SKIP both return from the enclosing
// function, so nothing after it runs without the clusters. `var` refers into the optional declared
// beside it and lives as long as that scope.
#define TD_REQUIRE_LIVE_POSTGRES(var)                                                            \
  const auto var##_opt = ::td::testing::live_postgres();                                         \
  if (!var##_opt) {                                                                              \
    if (::td::testing::under_ci()) FAIL() << "TD_PG_* not set: the PostgreSQL clusters are not running"; \
    GTEST_SKIP() << "TD_PG_* not set (run through scripts/test)";                                \
  }                                                                                              \
  const ::td::testing::LivePostgres& var = *var##_opt

// Encryption is off and the time-out is 30 s, so a test sets only the fields it is about. The
// caller picks the port, which chooses the cluster.
inline ConnectionProfile live_profile(const LivePostgres& pg, std::uint16_t port) {
  ConnectionProfile p;
  p.name = "live";
  p.engine = Engine::postgres;
  p.host = pg.host;
  p.port = port;
  p.database = pg.database;
  p.username = pg.user;
  p.encrypt = false;
  p.trust_server_certificate = false;
  p.environment = Environment::development;
  p.query_timeout_seconds = 30;
  return p;
}

struct PgConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using RawConn = std::unique_ptr<PGconn, PgConnCloser>;

// A plain libpq connection of the tests' own (fixture set-up, probes), outside the code under test.
inline RawConn raw_connect(const LivePostgres& pg, const std::string& user, const std::string& password,
                           const std::string& database, std::uint16_t port = 0) {
  // Port 0 stands for the main cluster, the default for callers that do not name one.
  const std::string port_text = std::to_string(port == 0 ? pg.port : port);
  // The two arrays are read in parallel up to the null, so a key added here needs its value at the
  // same position below.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "application_name", nullptr};
  const char* values[] = {pg.host.c_str(), port_text.c_str(), user.c_str(), password.c_str(),
                          database.c_str(), "disable", "tunedesk-tests", nullptr};
  // The 0 turns off expansion of the database name, so a name that looks like a connection string
  // stays a name.
  RawConn c(PQconnectdbParams(keys, values, 0));
  // This marks the test as failed but does not stop it; the caller still gets the handle, and SQL
  // run on it will fail as well.
  if (PQstatus(c.get()) != CONNECTION_OK) ADD_FAILURE() << "test connection failed: " << PQerrorMessage(c.get());
  // Notices such as the one from DROP DATABASE IF EXISTS would otherwise go to standard error,
  // which several tests capture and expect to be empty.
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  return c;
}

inline RawConn admin_connect(const LivePostgres& pg, const std::string& database, std::uint16_t port = 0) {
  return raw_connect(pg, pg.admin_user, pg.admin_password, database, port);
}

// Runs SQL on a test connection; the result's first value (or "" when none), failing the test on error.
inline std::string exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const auto st = PQresultStatus(r);
  std::string out;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    ADD_FAILURE() << "SQL failed: " << sql << "\n" << PQresultErrorMessage(r);
  } else if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) {
    // The value is copied into `out` before PQclear frees the result. A NULL also comes back as
    // "", since libpq returns an empty string for it.
    out = PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  return out;
}

// A database of its own for one test, made afresh and dropped at the end, with a superuser
// connection to it. `tag` keeps the tests of one process apart.
class OwnDatabase {
 public:
  // The name goes into the SQL unquoted, so `tag` must be made of characters that an unquoted
  // lower-case identifier allows.
  OwnDatabase(const LivePostgres& pg, const std::string& tag) : name_("td_" + tag + "_" + std::to_string(::getpid())) {
    // This connection stays on the shared database, because the new one can be neither created nor
    // dropped from inside itself.
    control_ = admin_connect(pg, pg.database);
    ::td::testing::exec(control_.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    ::td::testing::exec(control_.get(), "CREATE DATABASE " + name_);
    admin_ = admin_connect(pg, name_);
  }
  ~OwnDatabase() {
    // Closes this object's own session before the drop; FORCE then deals with sessions that the
    // test left open.
    admin_.reset();
    ::td::testing::exec(control_.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  OwnDatabase(const OwnDatabase&) = delete;
  OwnDatabase& operator=(const OwnDatabase&) = delete;

  const std::string& name() const { return name_; }
  // Borrowed: the handle is closed with this object and must not be finished by the caller.
  PGconn* admin() const { return admin_.get(); }
  std::string exec(const std::string& sql) const { return ::td::testing::exec(admin_.get(), sql); }

 private:
  std::string name_;
  RawConn control_;
  RawConn admin_;
};

// Backends end a moment after their client has gone; waits up to 10 s for the count to reach 0.
inline int backends_left(PGconn* admin, const std::string& where) {
  int n = -1;
  for (int i = 0; i < 100; ++i) {
    // Each query runs in a transaction of its own and so sees current activity. A failed query
    // gives "", on which std::stoi throws.
    n = std::stoi(exec(admin, "SELECT count(*) FROM pg_stat_activity WHERE " + where));
    if (n == 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // After 100 tries at 100 ms the last count is returned, so a failed expectation shows how many
  // backends remained.
  return n;
}

}  // namespace td::testing
