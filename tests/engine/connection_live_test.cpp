// Connecting to the live clusters of scripts/services/postgres.sh.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/connection.h"
#include "engine/live_postgres.h"
#include "engine/postgres/rows.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::closed_port;
using ::td::testing::ErrorContains;
using ::td::testing::HasError;
using ::td::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The reference points into the connection, so it is good only while `c` lives. std::get throws if
// the connection holds another engine's alternative.
PgClient& client_of(EngineConnection& c) { return std::get<PostgresConnection>(c).client; }

// The query must name its column `v`, because the value is looked up under that name.
std::string first_text(PgClient& client, const std::string& sql) {
  auto rows = query_postgres(client, sql);
  EXPECT_THAT(rows, IsOk());
  // The placeholders let a caller's comparison fail with a readable text. Without this return,
  // front() would be called on a failed or empty result.
  if (!rows || rows->empty()) return "<no row>";
  return read_postgres_text(rows->front(), "v").value_or("<no text>");
}

// Tests read this while the session is up, then use it on an admin connection to end the backend
// or to count it after the client has gone.
int backend_pid(PgClient& client) { return PQbackendPID(client.raw()); }

// Whether the session's peer certificate is the one the cluster was given.
bool peer_certificate_is(PgClient& client, const std::string& pem_path) {
  // libpq gives null here for a session without TLS, so an unencrypted connection counts as a
  // mismatch instead of being dereferenced.
  auto* ssl = static_cast<SSL*>(PQsslStruct(client.raw(), "OpenSSL"));
  if (ssl == nullptr) return false;
  // The get1 form hands over a reference of its own, which is why `peer` is freed below along with
  // the certificate read from the file.
  X509* peer = SSL_get1_peer_certificate(ssl);
  FILE* f = std::fopen(pem_path.c_str(), "r");
  X509* expected = f == nullptr ? nullptr : PEM_read_X509(f, nullptr, nullptr, nullptr);
  if (f != nullptr) std::fclose(f);
  // Both pointers are checked first, so a missing peer certificate and an unreadable PEM file do
  // not pass as equal.
  const bool same = peer != nullptr && expected != nullptr && X509_cmp(peer, expected) == 0;
  // X509_free accepts null, so neither call needs a check on the paths where a certificate was not
  // obtained.
  X509_free(peer);
  X509_free(expected);
  return same;
}

// Covers the two profile flags against a cluster with TLS and one without. Verification decides
// the outcome only where TLS is offered: the self-signed certificate is refused with trust off,
// while the cluster without TLS is still reached, unencrypted, with the same flags.
TEST(PostgresConnectLive, TlsFollowsEncryptAndTrust) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  struct Case {
    const char* name;
    bool notls_cluster;
    bool encrypt;
    bool trust;
    bool connects;
    // Looked at only in rows that connect; the refused row leaves the loop body before the
    // encryption checks.
    bool encrypted;
  };
  const Case cases[] = {
      {"encrypt off", false, false, false, true, false},
      {"encrypt on, trusting", false, true, true, true, true},
      {"encrypt on, verifying a self-signed certificate", false, true, false, false, false},
      {"server without TLS, verifying", true, true, false, true, false},
      {"server without TLS, trusting", true, true, true, true, false},
      {"server without TLS, encrypt off", true, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = testing::live_profile(pg, c.notls_cluster ? pg.notls_port : pg.port);
    // The probe role is this binary's own, so its backends can be counted afterwards.
    profile.username = pg.probe_user;
    profile.encrypt = c.encrypt;
    profile.trust_server_certificate = c.trust;
    auto conn = connect(profile, pg.password);
    if (!c.connects) {
      const std::string prefix = "connect to 127.0.0.1:" + std::to_string(profile.port) + ": ";
      // The assertion comes before error() is read, since an unexpected success has no error to
      // read. A fatal failure here leaves the whole test, not just this row.
      ASSERT_FALSE(conn);
      EXPECT_THAT(conn.error(), StartsWith(prefix));
      EXPECT_THAT(conn.error(), HasSubstr("certificate verify failed"));
      continue;
    }
    ASSERT_THAT(conn, IsOk());
    auto& client = client_of(*conn);
    // The server's view of the session is compared first and libpq's own view next, so both ends
    // must agree on whether TLS is in use.
    EXPECT_EQ(first_text(client, "SELECT ssl::text AS v FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              c.encrypted ? "true" : "false");
    EXPECT_EQ(PQsslInUse(client.raw()) == 1, c.encrypted);
    if (c.encrypted) {
      EXPECT_TRUE(peer_certificate_is(client, pg.certificate));
    }
  }
  // Neither a refused certificate nor a dropped connection leaves a backend behind.
  for (const std::uint16_t port : {pg.port, pg.notls_port}) {
    // Each port is a cluster with its own pg_stat_activity, so the leftover count has to be taken
    // on both.
    auto admin = testing::admin_connect(pg, pg.database, port);
    EXPECT_EQ(testing::backends_left(admin.get(), "usename = '" + pg.probe_user + "'"), 0) << port;
  }
}

// The timeout given in seconds comes back from pg_settings in milliseconds: 45 s is read as
// "45000" for all three time-outs. The remaining rows check read-only mode, the application name
// and the encoding.
TEST(PostgresConnectLive, SessionSettingsFollowTheProfile) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto profile = testing::live_profile(pg, pg.port);
  profile.query_timeout_seconds = 45;
  auto conn = connect(profile, pg.password);
  ASSERT_THAT(conn, IsOk());
  auto& client = client_of(*conn);
  struct Case {
    const char* setting;
    const char* expected;
  };
  const Case cases[] = {
      {"statement_timeout", "45000"},
      {"lock_timeout", "45000"},
      {"idle_in_transaction_session_timeout", "45000"},
      {"default_transaction_read_only", "on"},
      {"application_name", "Quarl Tunedesk"},
      {"client_encoding", "UTF8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(first_text(client, std::string("SELECT setting AS v FROM pg_settings WHERE name = '") + c.setting + "'"),
              c.expected);
  }
  // Reading the setting back shows only its value; this attempt to write shows that the server
  // enforces it.
  EXPECT_THAT(query_postgres(client, "CREATE TABLE td_must_not_exist (a int)"),
              HasError("ERROR:  cannot execute CREATE TABLE in a read-only transaction"));
}

TEST(PostgresConnectLive, RefusedTimeoutFailsTheSessionAndLeavesNoBackend) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto profile = testing::live_profile(pg, pg.port);
  profile.username = pg.probe_user;
  // 2^63 seconds does not fit into 64 bits as milliseconds. The value saturates at
  // 18446744073709551615, which the server rejects, so login succeeds and the session set-up after
  // it fails.
  profile.query_timeout_seconds = std::uint64_t{1} << 63;
  ::testing::internal::CaptureStderr();
  EXPECT_THAT(connect(profile, pg.password),
              HasError("configure session: ERROR:  invalid value for parameter \"statement_timeout\": "
                       "\"18446744073709551615\"\nHINT:  Value exceeds integer range."));
  // A refused setting is not a broken connection.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The connection was already open when the setting was refused, so a backend existed; it must be
  // gone although connect returned no connection to drop.
  auto admin = testing::admin_connect(pg, pg.database);
  EXPECT_EQ(testing::backends_left(admin.get(), "usename = '" + pg.probe_user + "'"), 0);
}

TEST(PostgresConnectLive, NoticesDuringLoginAreNotPrinted) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto admin = testing::admin_connect(pg, pg.database);
  // The process id keeps runs that share a cluster from using the same database name. The drop
  // that follows clears what an earlier run with the same id left.
  const std::string db = "td_notice_" + std::to_string(getpid());
  testing::exec(admin.get(), "DROP DATABASE IF EXISTS " + db);
  testing::exec(admin.get(), "CREATE DATABASE " + db);
  // The server warns about a recorded collation version at every login to this database.
  testing::exec(admin.get(), "UPDATE pg_database SET datcollversion = '0.1' WHERE datname = '" + db + "'");
  auto profile = testing::live_profile(pg, pg.port);
  profile.database = db;
  ::testing::internal::CaptureStderr();
  {
    // The inner scope closes the connection before the captured text is read, so output from the
    // drop would be caught as well as output from the login.
    auto conn = connect(profile, pg.password);
    EXPECT_THAT(conn, IsOk());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Sent from a connection to another database, because a session cannot drop the database it is
  // in. FORCE ends a session that might still be attached.
  testing::exec(admin.get(), "DROP DATABASE " + db + " WITH (FORCE)");
}

// Each failure must carry the host and port prefix followed by wording that names the cause. The
// rows differ in user, password, database or port, and the rest comes from live_profile.
TEST(PostgresConnectLive, LoginFailuresKeepTheClientsWording) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    std::string database;
    std::uint16_t port;
    // Matched as a fragment, so the surrounding text may vary while the cause stays recognisable.
    std::string phrase;
  };
  const Case cases[] = {
      {"wrong password", pg.probe_user, "not-the-password", pg.database, pg.port, "password authentication failed"},
      {"unknown database", pg.probe_user, pg.password, "td_no_such_database", pg.port, "does not exist"},
      // Taken as a name, never as further settings.
      {"database name holding settings", pg.probe_user, pg.password, "dbname=" + pg.database + " user=" + pg.admin_user,
       pg.port, "database \"dbname=" + pg.database + " user=" + pg.admin_user + "\" does not exist"},
      {"role refused by pg_hba.conf", pg.refused_user, pg.password, pg.database, pg.port, "pg_hba.conf"},
      {"closed port", pg.user, pg.password, pg.database, closed_port(), "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = testing::live_profile(pg, c.port);
    profile.username = c.user;
    profile.database = c.database;
    auto conn = connect(profile, c.password);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error(), StartsWith("connect to 127.0.0.1:" + std::to_string(c.port) + ": "));
    EXPECT_THAT(conn.error(), HasSubstr(c.phrase));
  }
  auto admin = testing::admin_connect(pg, pg.database);
  // Both roles used against the running cluster are counted, so a login refused halfway must not
  // leave a backend either. The closed port row reaches no server.
  EXPECT_EQ(testing::backends_left(admin.get(), "usename IN ('" + pg.probe_user + "', '" + pg.refused_user + "')"), 0);
}

// The order matters: end the backend, wait until it is gone, then query twice. The first query
// meets the closed connection and the second must fail too, yet standard error may hold one report
// line in total.
TEST(PostgresConnectLive, TerminatedBackendIsReportedOnceAndLaterQueriesFail) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto admin = testing::admin_connect(pg, pg.database);
  ::testing::internal::CaptureStderr();
  std::string errors;
  {
    auto conn = connect(testing::live_profile(pg, pg.port), pg.password);
    ASSERT_THAT(conn, IsOk());
    auto& client = client_of(*conn);
    const int pid = backend_pid(client);
    // The cast to text makes the boolean read "true"; uncast it would arrive as "t".
    EXPECT_EQ(testing::exec(admin.get(), "SELECT pg_terminate_backend(" + std::to_string(pid) + ")::text"), "true");
    // pg_terminate_backend only sends a signal. Without this wait the next query could still reach
    // a living backend and succeed.
    EXPECT_EQ(testing::backends_left(admin.get(), "pid = " + std::to_string(pid)), 0);
    EXPECT_THAT(query_postgres(client, "SELECT 1 AS v"), ErrorContains("server closed the connection unexpectedly"));
    // Only failure is required here. The newline count at the end shows that this second failure
    // added no further report.
    EXPECT_FALSE(query_postgres(client, "SELECT 1 AS v"));
  }
  errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, StartsWith("postgres connection closed: "));
  EXPECT_THAT(errors, HasSubstr("terminating connection due to administrator command"));
  // One newline means one report, and also that a server message of several lines was brought onto
  // a single line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// No query is run after the backend has ended, so the closure can come to light only when the
// connection is dropped at the end of the scope. The report must be the same as when a query finds
// it.
TEST(PostgresConnectLive, TerminatedWhileIdleIsReportedWhenDropped) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto admin = testing::admin_connect(pg, pg.database);
  ::testing::internal::CaptureStderr();
  {
    auto conn = connect(testing::live_profile(pg, pg.port), pg.password);
    ASSERT_THAT(conn, IsOk());
    const int pid = backend_pid(client_of(*conn));
    testing::exec(admin.get(), "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    // Waiting here makes sure that the server's closing message was sent before the connection is
    // dropped.
    EXPECT_EQ(testing::backends_left(admin.get(), "pid = " + std::to_string(pid)), 0);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, StartsWith("postgres connection closed: "));
  EXPECT_THAT(errors, HasSubstr("terminating connection due to administrator command"));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(PostgresConnectLive, NormalDropIsSilentAndEndsTheBackend) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto admin = testing::admin_connect(pg, pg.database);
  // Declared outside the scope because the backend is counted after the connection has been
  // destroyed.
  int pid = 0;
  ::testing::internal::CaptureStderr();
  {
    auto conn = connect(testing::live_profile(pg, pg.port), pg.password);
    ASSERT_THAT(conn, IsOk());
    auto& client = client_of(*conn);
    pid = backend_pid(client);
    EXPECT_EQ(first_text(client, "SELECT 'x'::text AS v"), "x");
    // A failed statement is not a failed connection.
    EXPECT_THAT(query_postgres(client, "SELECT * FROM td_no_such_table"),
                ErrorContains("relation \"td_no_such_table\" does not exist"));
  }
  // Covers the whole life of the connection, including the failed statement, which must not be
  // reported as a closed connection.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::backends_left(admin.get(), "pid = " + std::to_string(pid)), 0);
}

// The expected wording is the server's answer when two commands arrive in one prepared statement.
// That is why a script has to be split before its statements are sent through query_postgres.
TEST(PostgresQueryLive, OneStatementPerQuery) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto conn = connect(testing::live_profile(pg, pg.port), pg.password);
  ASSERT_THAT(conn, IsOk());
  auto& client = client_of(*conn);
  EXPECT_THAT(query_postgres(client, "SELECT 1; SELECT 2"),
              HasError("ERROR:  cannot insert multiple commands into a prepared statement"));
  auto rows = query_postgres(client, "SELECT 1 AS a FROM generate_series(1, 3)");
  ASSERT_THAT(rows, IsOk());
  EXPECT_EQ(rows->size(), 3u);
  // A command that returns no result set is a success with zero rows, so callers must not take an
  // empty list for an error.
  EXPECT_THAT(query_postgres(client, "SET search_path = public"), ::testing::Optional(::testing::IsEmpty()));
}

}  // namespace
}  // namespace td
