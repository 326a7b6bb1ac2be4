// Fixes and plans against the live clusters of scripts/services/postgres.sh. Each test has a role
// and a table of its own, so tests running side by side neither share rows nor see each other's
// connections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/apply.h"
#include "engine/live_postgres.h"
#include "engine/plans.h"
#include "engine/postgres/rows.h"
#include "json/value.h"
#include "platform/keyring_env.h"
#include "profiles/passwords.h"
#include "profiles/store.h"
#include "profiles/uuid_text.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;
using ::td::testing::IsOk;
using ::testing::StartsWith;

// Builds the whole success message, so a test that compares with it checks the row total and the
// wording together. The name in it must be the one live_profile gives the connection.
std::string applied(std::uint64_t rows) {
  return "Applied against \u201clive\u201d. " + std::to_string(rows) +
         " row(s) reported affected. Re-run the scan to confirm the finding has cleared.";
}

// Gives a test a login role, a schema of the same name and a three-row table, all made through
// `admin`. The code under test connects as that role, while checks and clean-up go through `admin`
// and so do not depend on the session being tested.
class LiveFix : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = ::td::testing::live_postgres();
    if (!found) {
      // Without the cluster settings a developer's run is skipped, but a CI run fails, so that
      // missing servers cannot pass for a green result there.
      if (::td::testing::under_ci()) FAIL() << "TD_PG_* not set: the PostgreSQL clusters are not running";
      GTEST_SKIP() << "TD_PG_* not set (run through scripts/test)";
    }
    pg = *found;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    role = "td_apply_" + std::to_string(::getpid()) + "_" + std::to_string(info->line());
    table = role + ".t";
    admin = ::td::testing::admin_connect(pg, pg.database);
    ::td::testing::exec(admin.get(), "CREATE ROLE " + role + " LOGIN PASSWORD '" + pg.password + "'");
    // A schema of its own: granting on public from tests side by side collides in the catalog.
    ::td::testing::exec(admin.get(), "CREATE SCHEMA " + role + " AUTHORIZATION " + role);
    ::td::testing::exec(admin.get(), "CREATE TABLE " + table + " (id int PRIMARY KEY, v int)");
    ::td::testing::exec(admin.get(), "INSERT INTO " + table + " VALUES (1, 10), (2, 20), (3, 30)");
    ::td::testing::exec(admin.get(), "ALTER TABLE " + table + " OWNER TO " + role);

    char templ[] = "/tmp/td-apply-live-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
    profile = ::td::testing::live_profile(pg, pg.port);
    profile.id = new_uuid_v4().value();
    profile.username = role;
    // These two settings get the profile past the guards of apply_fix, which refuse production
    // connections and profiles without the permission.
    profile.environment = Environment::development;
    profile.allow_apply = true;
    ASSERT_THAT(save_profiles(dir, {profile}), IsOk());
    access = default_engine_access();
    // Only the password lookup is replaced, so connecting stays real and no keychain is needed.
    // The lambda reads `pg` through the fixture, which outlives each call made in the test body.
    access.read_password = [this](const Uuid&) -> Result<std::optional<std::string>> { return pg.password; };
  }

  void TearDown() override {
    // No admin connection means SetUp was skipped or stopped before it created anything, so there
    // is nothing to drop.
    if (!admin) return;
    // This has to come before the role is dropped, and it catches a connection that the code under
    // test failed to close on any path the test took.
    EXPECT_EQ(::td::testing::backends_left(admin.get(), "usename = '" + role + "'"), 0) << "a connection was left open";
    ::td::testing::exec(admin.get(), "DROP SCHEMA IF EXISTS " + role + " CASCADE");
    ::td::testing::exec(admin.get(), "DROP OWNED BY " + role);
    ::td::testing::exec(admin.get(), "DROP ROLE " + role);
    std::filesystem::remove_all(dir);
  }

  // Returns the value as the server's text, hence comparisons with "31" and not 31.
  std::string value_of(int id) {
    return ::td::testing::exec(admin.get(), "SELECT v FROM " + table + " WHERE id = " + std::to_string(id));
  }

  ::td::testing::LivePostgres pg;
  std::string role;
  std::string table;
  ::td::testing::RawConn admin;
  std::filesystem::path dir;
  ConnectionProfile profile;
  EngineAccess access;
};

TEST_F(LiveFix, UpdateReportsItsRows) {
  // The table starts with three rows, so the count is 3, and row 3 goes from 30 to 31.
  EXPECT_THAT(apply_fix(dir, profile.id, "UPDATE " + table + " SET v = v + 1", access), HasValue(applied(3)));
  EXPECT_EQ(value_of(3), "31");
}

// A statement without a row count adds 0 to the total, so the script of an index build and a
// one-row UPDATE reports 0 + 1 = 1.
TEST_F(LiveFix, IndexBuildsReportNoRows) {
  EXPECT_THAT(apply_fix(dir, profile.id, "CREATE INDEX t_v ON " + table + " (v)", access),
              HasValue(applied(0)));
  // CONCURRENTLY refuses a transaction block, so this also shows each statement runs alone.
  EXPECT_THAT(apply_fix(dir, profile.id,
                        "CREATE INDEX CONCURRENTLY t_v2 ON " + table + " (v);\nUPDATE " + table +
                            " SET v = 0 WHERE id = 1;",
                        access),
              HasValue(applied(1)));
  // The primary key has an index too, which makes three with t_v and t_v2.
  EXPECT_EQ(::td::testing::exec(admin.get(), "SELECT count(*) FROM pg_indexes WHERE schemaname = '" + role + "'"),
            "3");
}

// ALTER SYSTEM adds 0 and the SELECT adds the one row it returns, so 1 is reported. The role is no
// superuser and needs both grants; they are revoked at the end because the parameter and the
// function belong to the whole cluster, not to this test's schema.
TEST_F(LiveFix, TwoStatementConfigurationFixApplies) {
  ::td::testing::exec(admin.get(), "GRANT ALTER SYSTEM ON PARAMETER commit_siblings TO " + role);
  ::td::testing::exec(admin.get(), "GRANT EXECUTE ON FUNCTION pg_reload_conf() TO " + role);
  // The default value: the cluster behaves as before for the tests running beside this one.
  EXPECT_THAT(apply_fix(dir, profile.id, "ALTER SYSTEM SET commit_siblings = 5;\nSELECT pg_reload_conf();", access),
              HasValue(applied(1)));
  // pg_file_settings reads the configuration files themselves, so the check does not depend on
  // when the servers act on the reload.
  EXPECT_EQ(::td::testing::exec(admin.get(),
                                "SELECT setting FROM pg_file_settings WHERE name = 'commit_siblings' AND "
                                "sourcefile LIKE '%postgresql.auto.conf'"),
            "5");
  ::td::testing::exec(admin.get(), "ALTER SYSTEM RESET commit_siblings");
  ::td::testing::exec(admin.get(), "SELECT pg_reload_conf()");
  ::td::testing::exec(admin.get(), "REVOKE ALTER SYSTEM ON PARAMETER commit_siblings FROM " + role);
  ::td::testing::exec(admin.get(), "REVOKE EXECUTE ON FUNCTION pg_reload_conf() FROM " + role);
}

TEST_F(LiveFix, SyntaxErrorIsAnExecuteFailureAndTheSessionIsReadOnlyAgain) {
  EXPECT_THAT(apply_fix(dir, profile.id, "SELEC 1", access),
              HasError("execute: ERROR:  syntax error at or near \"SELEC\"\nLINE 1: SELEC 1\n        ^"));

  // apply_fix keeps its connection to itself, so the test opens one of its own and runs the fix
  // steps on it. The session can then be examined after the failure.
  auto connection = connect(profile, pg.password);
  ASSERT_THAT(connection, IsOk());
  PgClient& client = std::get<PostgresConnection>(*connection).client;
  EXPECT_THAT(run_postgres_fix(postgres_fix_session(client), "UPDATE " + table + " SET v = 1 WHERE id = 1; SELECT 1/0"),
              HasError("execute: ERROR:  division by zero"));
  EXPECT_EQ(value_of(1), "1") << "the statement before the failure stays applied";
  // The failed fix must still have switched writes off again. The setting is read first, and then
  // a real UPDATE is tried, which the server must refuse.
  auto shown = query_postgres(client, "SHOW default_transaction_read_only");
  ASSERT_THAT(shown, IsOk());
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_EQ(read_postgres_text(shown->front(), "default_transaction_read_only"), "on");
  EXPECT_THAT(execute_postgres(client, "UPDATE " + table + " SET v = 2"),
              HasError("ERROR:  cannot execute UPDATE in a read-only transaction"));
}

// No access argument is passed here, so the password comes from the real keychain. Once it is
// deleted the next fix must stop before it reaches the table, which is why row 2 keeps 7 and does
// not become 8.
TEST_F(LiveFix, SavedPasswordComesFromTheKeychain) {
  TD_REQUIRE_KEYRING();
  ASSERT_THAT(save_password(profile.id, pg.password), IsOk());
  EXPECT_THAT(apply_fix(dir, profile.id, "UPDATE " + table + " SET v = 7 WHERE id = 2"), HasValue(applied(1)));
  EXPECT_THAT(explain_query(dir, profile.id, "SELECT 1"), IsOk());
  EXPECT_THAT(delete_password(profile.id), IsOk());
  EXPECT_THAT(apply_fix(dir, profile.id, "UPDATE " + table + " SET v = 8"),
              HasError("No password is saved for this connection."));
  EXPECT_EQ(value_of(2), "7");
}

TEST_F(LiveFix, ExplainAnswersOneLineOfCompactJson) {
  auto plan = explain_query(dir, profile.id, "SELECT 1", access);
  ASSERT_THAT(plan, IsOk());
  // The server's keys in its order and its numbers as it wrote them (0.00 stays 0.00).
  EXPECT_THAT(*plan, StartsWith("[{\"Plan\":{\"Node Type\":\"Result\",\"Parallel Aware\":false,\"Async "
                                "Capable\":false,\"Startup Cost\":0.00,\"Total Cost\":0.01,\"Plan Rows\":1,\"Plan "
                                "Width\":4,\"Output\":[\"1\"]}"));
  EXPECT_THAT(*plan, ::testing::EndsWith("}]"));
  // Parsing shows that the compacted text is still valid JSON, with the one plan as the only
  // element of the array.
  auto value = json::parse_value(*plan);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->kind, json::Value::Kind::array);
  EXPECT_EQ(value->items.size(), 1u);
}

// The text travels as a prepared statement, which can hold one command only. The server therefore
// rejects the pair, and the second statement cannot run for real behind the EXPLAIN.
TEST_F(LiveFix, ExplainOfTwoStatementsFails) {
  EXPECT_THAT(explain_query(dir, profile.id, "SELECT 1; SELECT 2", access),
              HasError("EXPLAIN failed: ERROR:  cannot insert multiple commands into a prepared statement"));
}

TEST_F(LiveFix, TextWithANulIsRefusedRatherThanCutShort) {
  // The explicit length keeps what follows the NUL; built from the bare literal, the string would
  // end after "SELECT 1" and the test would prove nothing.
  const std::string cut("SELECT 1\0; UPDATE x SET y = 1", 30);
  EXPECT_THAT(explain_query(dir, profile.id, cut, access),
              HasError("EXPLAIN failed: the SQL text contains a NUL character"));
  // The part before the NUL is a complete UPDATE that would set row 1 to 5 if the text were cut
  // there. The value 10 below shows that nothing was sent in its place.
  EXPECT_THAT(apply_fix(dir, profile.id, "UPDATE " + table + " SET v = 5 WHERE id = 1" + std::string(1, '\0') + "x", access),
              HasError("execute: the SQL text contains a NUL character"));
  EXPECT_EQ(value_of(1), "10");
}

}  // namespace
}  // namespace td
