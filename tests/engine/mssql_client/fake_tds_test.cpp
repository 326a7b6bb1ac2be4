// The SQL Server client and the commands over it, against the stand-in server of fake_tds.h.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/apply.h"
#include "engine/connection.h"
#include "engine/mssql/client.h"
#include "engine/mssql/rows.h"
#include "engine/mssql_client/fake_tds.h"
#include "engine/plans.h"
#include "json/text.h"
#include "profiles/store.h"
#include "support/matchers.h"

namespace td {
namespace {

using namespace ::td::testing;
using ::testing::ElementsAre;
using ::testing::Contains;

// Encryption is off by default because the fake server answers the pre-login without TLS and a
// client that insists on it gets no further.
SqlServerConnectOptions options(std::uint16_t port, bool encrypt = false) {
  return SqlServerConnectOptions{.host = "127.0.0.1",
                                 .port = port,
                                 .database = "Sales",
                                 .user = "reviewer",
                                 .password = "s3cret",
                                 .encrypt = encrypt,
                                 .trust_server_certificate = true};
}

ConnectionProfile profile(std::uint16_t port) {
  ConnectionProfile p;
  // apply_fix() and explain_query() are given this id to pick the profile out of the saved ones.
  p.id.bytes[0] = 7;
  p.name = "Fake";
  p.engine = Engine::sql_server;
  p.host = "127.0.0.1";
  p.port = port;
  p.database = "Sales";
  p.username = "reviewer";
  p.encrypt = false;
  p.environment = Environment::development;
  p.allow_apply = true;
  p.query_timeout_seconds = 120;
  return p;
}

// Must match the client's batch character for character. The fake server looks replies up by exact
// text, so with any difference the scripted refusal below would not be sent and a bare DONE would
// let the session through.
const std::string kSession =
    "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; SET LOCK_TIMEOUT 60000; SET DEADLOCK_PRIORITY LOW; SET "
    "NOCOUNT ON;";

TEST(FakeTdsLogin, LoginCarriesTheProfileAndNothingElse) {
  FakeTds server;
  server.start();
  {
    auto client = connect_sql_server(options(server.port()));
    ASSERT_THAT(client, IsOk());
    // No waiting is needed here: the server stores the login before it answers, and the client has
    // returned with that answer.
    const auto seen = server.login();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->user, "reviewer");
    EXPECT_EQ(seen->password, "s3cret");
    EXPECT_EQ(seen->database, "Sales");
    EXPECT_EQ(seen->app_name, "") << "no application name is set";
  }
  // The inner block has ended by now, so the client is destroyed and its stream can be seen to
  // close.
  EXPECT_TRUE(server.client_closed()) << "dropping the client closes its stream";
}

TEST(FakeTdsLogin, RefusedLoginKeepsTheServersMessage) {
  FakeTds server;
  server.refuse_login("Login failed for user 'reviewer'.");
  server.start();
  EXPECT_THAT(connect_sql_server(options(server.port())),
              HasError("SQL Server login failed: Login failed for user 'reviewer'."));
}

TEST(FakeTdsLogin, RequiredEncryptionWithAServerWithoutTlsFailsTheLogin) {
  FakeTds server;
  server.start();
  EXPECT_THAT(connect_sql_server(options(server.port(), true)),
              HasError("SQL Server login failed: Adaptive Server connection failed (127.0.0.1:" +
                       std::to_string(server.port()) + ")"));
  // The server stores a login as soon as it receives one, so an empty value shows that the client
  // gave up after the pre-login.
  EXPECT_FALSE(server.login()) << "no login is sent in the clear";
}

TEST(FakeTdsConnect, SessionSettingsFollowTheProfile) {
  FakeTds server;
  server.start();
  {
    auto c = connect(profile(server.port()), "s3cret");
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(std::get<SqlServerConnection>(*c).database, "Sales");
    // Contains() leaves room for other batches the client may send while connecting.
    EXPECT_THAT(server.batches(), Contains(kSession));
  }
  EXPECT_TRUE(server.client_closed());
}

TEST(FakeTdsConnect, RefusedSessionBatchDropsTheConnection) {
  FakeTds server;
  // The login itself succeeds here and only the batch after it fails. That is also why
  // client_closed() can turn true, as it ignores refused logins.
  server.on(kSession, error_token(1222, 16, "Lock request time out period exceeded.") + done(kDoneError));
  server.start();
  EXPECT_THAT(connect(profile(server.port()), "s3cret"),
              HasError("configure session: Lock request time out period exceeded."));
  EXPECT_TRUE(server.client_closed());
}

// Tests script the server first and call start() last, because the serving thread reads the script
// without a lock. The client is declared after the server and is therefore destroyed first, so its
// stream closes before the server joins its thread.
class FakeTdsSession : public ::testing::Test {
 protected:
  void start() {
    server.start();
    auto c = connect_sql_server(options(server.port()));
    ASSERT_THAT(c, IsOk());
    client = std::move(*c);
  }
  FakeTds server;
  SqlServerClient client;
};

TEST_F(FakeTdsSession, QueryGivesTheFirstResultSetWithColumns) {
  // The leading DONE stands for SET NOCOUNT ON and carries no columns, so the reader has to skip
  // it to reach the first result set. The set with b must be consumed but not returned.
  server.on("SET NOCOUNT ON; SELECT 1 AS a; SELECT 2 AS b",
            done(kDoneMore) + result_set({int_column("a", 4)}, {{int_value(1, 4)}}) + done(kDoneMore | kDoneCount, 1) +
                result_set({int_column("b", 4)}, {{int_value(2, 4)}}) + done(kDoneCount, 1));
  server.on("SET NOCOUNT ON", done(0));
  start();
  EXPECT_THAT(query_sql_server(client, "SET NOCOUNT ON; SELECT 1 AS a; SELECT 2 AS b"),
              HasValue(std::vector<SqlServerRow>{SqlServerRow{.columns = {{.name = "a", .value = std::int32_t{1}}}}}));
  // A batch without a result set is an empty list, not an error.
  EXPECT_THAT(query_sql_server(client, "SET NOCOUNT ON"), HasValue(std::vector<SqlServerRow>{}));
}

TEST_F(FakeTdsSession, ErrorAfterTheFirstResultSetFailsTheBatchAndLeavesTheSessionUsable) {
  const std::string failing = "SELECT 1 AS a; SELECT 1/0";
  // The row and its DONE arrive intact before the error, so a reader that stops after the first
  // result set would report success. The SELECT 3 below then shows that nothing of the failed
  // batch is left on the stream.
  server.on(failing, result_set({int_column("a", 4)}, {{int_value(1, 4)}}) + done(kDoneMore | kDoneCount, 1) +
                         error_token(8134, 16, "Divide by zero error encountered.") + done(kDoneError));
  server.on("SELECT 3 AS c", result_set({int_column("c", 4)}, {{int_value(3, 4)}}) + done(kDoneCount, 1));
  start();
  EXPECT_THAT(query_sql_server(client, failing), HasError("Divide by zero error encountered."));
  EXPECT_THAT(run_sql_server_batch(client, failing), HasError("Divide by zero error encountered."));
  EXPECT_THAT(query_sql_server(client, "SELECT 3 AS c"),
              HasValue(std::vector<SqlServerRow>{SqlServerRow{.columns = {{.name = "c", .value = std::int32_t{3}}}}}));
}

TEST_F(FakeTdsSession, ExecuteAddsTheReportedCounts) {
  // The DONE in the middle has no kDoneCount and adds nothing, so the sum is 2 + 5 = 7.
  server.on("UPDATE a SET x = 1; PRINT 'x'; UPDATE b SET y = 2",
            done(kDoneMore | kDoneCount, 2) + done(kDoneMore) + done(kDoneCount, 5));
  start();
  EXPECT_THAT(execute_sql_server(client, "UPDATE a SET x = 1; PRINT 'x'; UPDATE b SET y = 2"),
              HasValue(std::uint64_t{7}));
}

TEST_F(FakeTdsSession, WireValuesReachTheReaders) {
  // 2025-03-01 is 739310 days after 0001-01-01.
  constexpr std::uint32_t kDay = 739310;
  // One hour in units of 100 ns: 3600 seconds times 10,000,000.
  constexpr std::uint64_t kHour = 36'000'000'000ULL;
  // The time 8 * kHour + 51,200,000 is 08:00 plus 5.12 seconds. The last column is declared 8
  // bytes wide but holds a NULL.
  server.on("SELECT values",
            result_set({decimal_column("amount", 10, 2), datetime2_column("at", 7), datetimeoffset_column("seen", 7),
                        nvarchar_column("name"), int_column("missing", 8)},
                       {{decimal_value(true, 1234567), datetime2_value(8 * kHour + 51'200'000, kDay),
                         datetimeoffset_value(8 * kHour, kDay, -300), nvarchar_value("dbo.Orders"), null_int()}}) +
                done(kDoneCount, 1));
  start();
  auto rows = query_sql_server(client, "SELECT values");
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  const SqlServerRow& row = rows->front();
  // The decimal keeps its digits as text with sign and scale apart, so no precision is lost before
  // a caller asks for a double.
  EXPECT_EQ(*row.find("amount"), SqlServerValue(SqlDecimal{.negative = true, .digits = "1234567", .scale = 2}));
  EXPECT_EQ(read_sql_server_f64(row, "amount"), -12345.67);
  EXPECT_EQ(json::format_rfc3339(read_sql_server_datetime(row, "at").value()), "2025-03-01T08:00:05.120Z");
  // The wire holds 08:00 UTC and an offset of -300 minutes, so the local hour is 8 - 5 = 3.
  // Reading it as a datetime below goes back to UTC.
  EXPECT_EQ(*row.find("seen"),
            SqlServerValue(SqlDateTimeOffset{.local = {.year = 2025, .month = 3, .day = 1, .hour = 3},
                                             .offset_minutes = -300}));
  EXPECT_EQ(json::format_rfc3339(read_sql_server_datetime(row, "seen").value()), "2025-03-01T08:00:00Z");
  EXPECT_EQ(read_sql_server_text(row, "name"), "dbo.Orders");
  // A NULL column is still found by name, with SqlNull as its value.
  EXPECT_EQ(*row.find("missing"), SqlServerValue(SqlNull{}));
}

class FakeTdsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/td-fake-tds-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
    access = default_engine_access();
    // Supplies the password directly, whichever profile id is asked for, so that the commands can
    // log in to the fake server.
    access.read_password = [](const Uuid&) -> Result<std::optional<std::string>> { return std::string("s3cret"); };
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  EngineAccess access;
};

TEST_F(FakeTdsCommands, ApplyFixAnswersTheSumOfTheCounts) {
  FakeTds server;
  server.on("UPDATE a SET x = 1; UPDATE b SET y = 2", done(kDoneMore | kDoneCount, 2) + done(kDoneCount, 5));
  server.on("DROP INDEX nope", error_token(3701, 11, "Cannot drop the index 'nope', because it does not exist.") +
                                   done(kDoneError));
  server.start();
  const auto p = profile(server.port());
  ASSERT_THAT(save_profiles(dir, {p}), IsOk());
  EXPECT_THAT(apply_fix(dir, p.id, "UPDATE a SET x = 1; UPDATE b SET y = 2", access),
              HasValue(std::string("Applied against \u201cFake\u201d. 7 row(s) reported affected. Re-run the scan to "
                                   "confirm the finding has cleared.")));
  // The session's NOCOUNT ON would hide every count, so the fix runs with counting on.
  const auto sent = server.batches();
  // Guards the iterator arithmetic below, which would otherwise step in front of the first
  // element. Only the last two batches are compared because the session batches of the connect
  // come before them.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(sent.end() - 2, sent.end()),
              ElementsAre("SET NOCOUNT OFF;", "UPDATE a SET x = 1; UPDATE b SET y = 2"));
  // The "execute: " prefix is added on the way through apply_fix(); the client functions tested
  // above return the server's message bare.
  EXPECT_THAT(apply_fix(dir, p.id, "DROP INDEX nope", access),
              HasError("execute: Cannot drop the index 'nope', because it does not exist."));
}

TEST_F(FakeTdsCommands, ExplainSendsShowplanAroundTheStatement) {
  FakeTds server;
  const std::string statement = "SELECT * FROM dbo.Orders";
  // Only the statement is scripted. The two SET SHOWPLAN_XML batches get the bare DONE of
  // unscripted text.
  server.on(statement, result_set({nvarchar_column("Microsoft SQL Server 2005 XML Showplan")},
                                  {{nvarchar_value("<ShowPlanXML Version=\"1.6\"/>")}}) +
                           done(kDoneCount, 1));
  server.start();
  const auto p = profile(server.port());
  ASSERT_THAT(save_profiles(dir, {p}), IsOk());
  EXPECT_THAT(explain_query(dir, p.id, statement, access), HasValue(std::string("<ShowPlanXML Version=\"1.6\"/>")));
  const auto sent = server.batches();
  ASSERT_GE(sent.size(), 3u);
  // SQL Server requires SET SHOWPLAN_XML to be alone in its batch, so three separate batches must
  // arrive, in this order.
  EXPECT_THAT(std::vector<std::string>(sent.end() - 3, sent.end()),
              ElementsAre("SET SHOWPLAN_XML ON", statement, "SET SHOWPLAN_XML OFF"));
  EXPECT_TRUE(server.client_closed());
}

}  // namespace
}  // namespace td
