// The fix command's guards and its PostgreSQL steps, with the keychain and the servers replaced.
#include "engine/apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "profiles/store.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;
using ::testing::ElementsAre;

// Makes ids that differ in the last byte, so each test can name its profile by a small number. The
// 0x40 sets the version digit of the UUID to 4.
Uuid id_of(std::uint8_t n) {
  Uuid id;
  id.bytes[15] = n;
  id.bytes[6] = 0x40;
  return id;
}

class ConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/td-apply-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Counts what the command reaches; the connect always fails, as no server is wanted here.
  EngineAccess counting() {
    // Both hooks work on the fixture's own members, so the counters add up over several calls even
    // though each call gets a new EngineAccess.
    return EngineAccess{.read_password =
                            [this](const Uuid&) -> Result<std::optional<std::string>> {
                              ++password_reads;
                              return password;
                            },
                        .connect = [this](const ConnectionProfile&, std::string_view) -> Result<EngineConnection> {
                          ++connects;
                          return fail("connect to db:5432: refused in the test");
                        }};
  }

  std::filesystem::path dir;
  // Holds three distinct answers: a password, a successful lookup that found none (an empty
  // optional), and a lookup that failed.
  Result<std::optional<std::string>> password = std::optional<std::string>("pw");
  int password_reads = 0;
  int connects = 0;
};

TEST_F(ConfigFolder, GuardsRunInOrderBeforeAnyPasswordOrConnection) {
  struct Case {
    const char* name;
    Environment environment;
    bool allow_apply;
    const char* expected;
  };
  // The second case settles the order: both guards would refuse that profile, and the production
  // message must be the one reported. The staging case shows that a permitted environment alone is
  // not enough.
  const Case cases[] = {
      {"production, allowed", Environment::production, true,
       "\u201cOrders DB\u201d is marked as a production connection. Change its environment to staging or "
       "development, or run the script yourself."},
      {"production wins over the permission", Environment::production, false,
       "\u201cOrders DB\u201d is marked as a production connection. Change its environment to staging or "
       "development, or run the script yourself."},
      {"staging, not allowed", Environment::staging, false,
       "\u201cOrders DB\u201d does not have \u201callow this app to apply fixes\u201d switched on."},
      {"development, not allowed", Environment::development, false,
       "\u201cOrders DB\u201d does not have \u201callow this app to apply fixes\u201d switched on."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionProfile p{.id = id_of(1), .name = "Orders DB", .engine = Engine::postgres, .host = "db", .port = 5432};
    p.environment = c.environment;
    p.allow_apply = c.allow_apply;
    ASSERT_TRUE(save_profiles(dir, {p}));
    EXPECT_THAT(apply_fix(dir, p.id, "SELECT 1", counting()), HasError(c.expected));
  }
  // The counters cover all four cases together, so a single lookup or connection in any of them
  // would show here.
  EXPECT_EQ(password_reads, 0);
  EXPECT_EQ(connects, 0);
}

TEST_F(ConfigFolder, AllowedProfileGoesOnToThePasswordThenTheConnection) {
  ConnectionProfile p{.id = id_of(2), .name = "Dev", .engine = Engine::sql_server, .host = "db", .port = 1433};
  p.environment = Environment::development;
  p.allow_apply = true;
  ASSERT_TRUE(save_profiles(dir, {p}));

  // The lookup succeeds but finds nothing, which gets a message of its own and ends the command
  // before it connects.
  password = std::optional<std::string>{};
  EXPECT_THAT(apply_fix(dir, p.id, "SELECT 1", counting()), HasError("No password is saved for this connection."));
  EXPECT_EQ(connects, 0);

  // A failed lookup is passed on word for word, with no prefix, and is not mistaken for a missing
  // password.
  password = fail("open keychain: no Secret Service");
  EXPECT_THAT(apply_fix(dir, p.id, "SELECT 1", counting()), HasError("open keychain: no Secret Service"));
  EXPECT_EQ(connects, 0);

  password = std::optional<std::string>("pw");
  EXPECT_THAT(apply_fix(dir, p.id, "SELECT 1", counting()), HasError("connect to db:5432: refused in the test"));
  // Three calls were made, but only the last had a password to connect with, so the count is 1.
  EXPECT_EQ(connects, 1);
}

TEST_F(ConfigFolder, UnknownIdFailsBeforeTheGuards) {
  // The environment and the permission are left at their defaults, since a lookup for id 9 must
  // fail before either is looked at.
  ConnectionProfile p{.id = id_of(3), .name = "Prod", .engine = Engine::postgres};
  ASSERT_TRUE(save_profiles(dir, {p}));
  EXPECT_THAT(apply_fix(dir, id_of(9), "SELECT 1", counting()), HasError("That connection no longer exists."));
  // Id 3 is saved in `dir`, but the folder asked here does not exist. That counts as having no
  // profiles, not as a read error.
  EXPECT_THAT(apply_fix(dir / "missing", id_of(3), "SELECT 1", counting()),
              HasError("That connection no longer exists."));
  EXPECT_EQ(password_reads, 0);
}

// An access with only the password replaced still connects, through the real client.
TEST_F(ConfigFolder, EmptyConnectHookIsTheRealConnect) {
  // Nothing listens on this port, so the real client is refused at once and no server is needed.
  // The 111 in the expected text is Linux's number for a refused connection.
  const std::uint16_t port = ::td::testing::closed_port();
  ConnectionProfile p{.id = id_of(4), .name = "Dev", .engine = Engine::sql_server, .host = "127.0.0.1", .port = port};
  p.environment = Environment::development;
  p.allow_apply = true;
  ASSERT_TRUE(save_profiles(dir, {p}));
  EngineAccess access = counting();
  access.connect = nullptr;
  EXPECT_THAT(apply_fix(dir, p.id, "SELECT 1", access),
              HasError("connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused (os error 111)"));
  // The password hook was left in place and ran once, so emptying one hook does not disturb the
  // other.
  EXPECT_EQ(password_reads, 1);
}

// A PostgreSQL session that answers from a script and records what was sent, by protocol.
struct ScriptedFix {
  std::vector<std::string> sent{};
  // The step whose SQL equals this text exactly is the one that fails; left empty, no step of that
  // kind fails.
  std::optional<std::string> simple_failure_on{};
  std::optional<std::string> execute_failure_on{};

  // The hooks point back to this object, so it must stay alive and in place for as long as the
  // session is used.
  PostgresFixSession session() {
    return PostgresFixSession{
        .simple = [this](std::string_view sql) -> Status {
          // The text is recorded before the failure is decided, so a refused step still appears in
          // `sent`.
          sent.push_back("simple: " + std::string(sql));
          if (simple_failure_on && *simple_failure_on == sql) return fail("server said no");
          return {};
        },
        .execute = [this](std::string_view sql) -> Result<std::uint64_t> {
          sent.push_back("execute: " + std::string(sql));
          if (execute_failure_on && *execute_failure_on == sql) return fail("syntax error at or near \"x\"");
          // An UPDATE counts as three rows and anything else as none, which lets a test see from
          // the total which statements were added up.
          return sql.starts_with("UPDATE") ? 3 : 0;
        }};
  }
};

// The total is 3 + 0 + 3 = 6. The prefixes also show that the two switches use the simple
// protocol, while each statement goes through execute without its semicolon.
TEST(RunPostgresFix, EachStatementRunsOnItsOwnBetweenTheTwoSwitches) {
  ScriptedFix s;
  EXPECT_THAT(run_postgres_fix(s.session(), "UPDATE a SET x = 1; CREATE INDEX i ON a (x);\nUPDATE b SET y = 2;"),
              HasValue(std::uint64_t{6}));
  EXPECT_THAT(s.sent, ElementsAre("simple: SET default_transaction_read_only = off", "execute: UPDATE a SET x = 1",
                                  "execute: CREATE INDEX i ON a (x)", "execute: UPDATE b SET y = 2",
                                  "simple: SET default_transaction_read_only = on"));
}

// Writes were never switched on, so there is nothing to restore and the closing switch is not sent
// either.
TEST(RunPostgresFix, RefusedEnableSendsNothingElse) {
  ScriptedFix s{.simple_failure_on = "SET default_transaction_read_only = off"};
  EXPECT_THAT(run_postgres_fix(s.session(), "UPDATE a SET x = 1"), HasError("enable writes: server said no"));
  EXPECT_THAT(s.sent, ElementsAre("simple: SET default_transaction_read_only = off"));
}

// The third statement must not be sent after the second fails. The closing switch must be, or the
// session would stay writable.
TEST(RunPostgresFix, FailedStatementStopsTheFixButStillRestores) {
  ScriptedFix s{.execute_failure_on = "SELEC x"};
  EXPECT_THAT(run_postgres_fix(s.session(), "UPDATE a SET x = 1; SELEC x; UPDATE b SET y = 2"),
              HasError("execute: syntax error at or near \"x\""));
  EXPECT_THAT(s.sent, ElementsAre("simple: SET default_transaction_read_only = off", "execute: UPDATE a SET x = 1",
                                  "execute: SELEC x", "simple: SET default_transaction_read_only = on"));
}

TEST(RunPostgresFix, FailedRestoreIsOneStderrLineAndChangesNoAnswer) {
  struct Case {
    const char* sql;
    Result<std::uint64_t> expected;
  };
  // One fix succeeds and one fails, and the restore fails in both. The caller must still get the 3
  // rows or the statement's own error, with the restore problem going to stderr alone.
  const Case cases[] = {{"UPDATE a SET x = 1", std::uint64_t{3}},
                        {"SELEC x", fail("execute: syntax error at or near \"x\"")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ScriptedFix s{.simple_failure_on = "SET default_transaction_read_only = on", .execute_failure_on = "SELEC x"};
    ::testing::internal::CaptureStderr();
    // The capture encloses just this call, and the whole text is compared, so a second line or a
    // repeated message would fail the test.
    const auto result = run_postgres_fix(s.session(), c.sql);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to restore read-only session: server said no\n");
    EXPECT_EQ(result, c.expected);
  }
}

TEST(RunPostgresFix, SessionWithoutBothStepsSendsNothing) {
  struct Case {
    const char* name;
    bool simple;
    bool execute;
  };
  // The case without an execute step shows that both hooks are checked before the first send. A
  // later check would already have switched writes on, and `sent` would not be empty.
  const Case cases[] = {{"no simple step", false, true}, {"no execute step", true, false}, {"neither", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFix s;
    PostgresFixSession session = s.session();
    if (!c.simple) session.simple = nullptr;
    if (!c.execute) session.execute = nullptr;
    EXPECT_THAT(run_postgres_fix(session, "UPDATE a SET x = 1"),
                HasError("enable writes: no connection to the server"));
    EXPECT_THAT(s.sent, ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace td
