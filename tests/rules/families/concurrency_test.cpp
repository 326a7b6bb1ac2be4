/*
 * Feeds small hand-built snapshots to check_concurrency_rules and compares the findings that come
 * back. Data goes one way: with_sessions or with_waits builds a snapshot holding just sessions or
 * just waits, run hands it to the rules, and the assertions read the returned vector. Blocked
 * sessions, idle transactions and lock waits each have a test that pins a whole finding, wording
 * included, and others that probe boundary values. The tests share constants but no mutable state,
 * so they can run in any order. Changing a threshold or a sentence in the rules means changing it
 * here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "families_support.h"
#include "rules/analyse.h"

namespace td {
namespace {

using testing::evidence_of;
using testing::expect_comment_lines;
using testing::expect_same_finding;

// The rules report through an output vector, so each call starts with a fresh one and the sizes
// asserted below count just the findings of that snapshot.
std::vector<Finding> run(const Snapshot& snapshot) {
  std::vector<Finding> findings;
  check_concurrency_rules(snapshot, findings);
  return findings;
}

// Leaves waits empty. An empty wait list yields no lock-wait finding, as the "empty" case further
// down checks, so the session tests can assert exact counts.
Snapshot with_sessions(Engine engine, std::vector<SessionInfo> sessions) {
  return Snapshot{.engine = engine, .sessions = std::move(sessions)};
}

// Lets the wait tests reach figures that are not numbers: INF + -INF for a total and INF / INF for
// a share both give NaN.
constexpr double INF = std::numeric_limits<double>::infinity();

// The engine is fixed to SQL Server, where the LCK_M_ wait types come from. A test that wants
// another engine overwrites the field afterwards.
Snapshot with_waits(std::vector<WaitStat> waits) {
  return Snapshot{.engine = Engine::sql_server, .waits = std::move(waits)};
}

constexpr const char* BLOCKED_EXPLANATION =
    R"(One session holds a lock another needs, and the second waits. That is normal for milliseconds and a problem for minutes — and the usual cause is not the query that is waiting but the transaction that is holding, which may well be doing nothing at all while it holds it. Look at the blocker first, not the victim.)";

// 45.2 seconds reads as 45 in the title, summary and evidence, while weight keeps the unrounded
// figure. The line break and three spaces in the query shrink to one space in the evidence. The
// blocker's id is written into the suggested SQL, but each line there is a comment and can_apply
// is false, so the text is advice to read rather than a statement to run.
TEST(BlockedSession, WholeFindingOnPostgres) {
  const auto findings = run(with_sessions(
      Engine::postgres,
      {{.session_id = "4711", .state = "active", .duration_seconds = 45.2,
        .query = "UPDATE orders\n   SET status = 'x'", .blocked_by = "815"}}));
  // ASSERT rather than EXPECT, because findings[0] is read next and indexing an empty vector is
  // undefined behaviour.
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "BLOCKED_SESSION",
              .severity = Severity::medium,
              .category = Category::concurrency,
              .confidence = Confidence::medium,
              .title = "A session has been blocked for 45 seconds",
              .summary = "At the moment this scan ran, session 4711 had been waiting 45 seconds for session 815 "
                         "to release a lock.",
              .explanation = BLOCKED_EXPLANATION,
              .evidence = {{"Blocked session", "4711"},
                           {"Blocked by", "815"},
                           {"Waiting for", "45 seconds"},
                           {"Blocked statement", "UPDATE orders SET status = 'x'"}},
              .remediation = Remediation{.sql = "-- Inspect the blocker before doing anything to it:\n"
                                                "-- SELECT query, state, xact_start FROM pg_stat_activity WHERE pid = 815;\n"
                                                "-- Ask it to stop:\n"
                                                "-- SELECT pg_cancel_backend(815);\n"
                                                "-- Only if that does not work:\n"
                                                "-- SELECT pg_terminate_backend(815);",
                                         .risk = Risk::high,
                                         .can_apply = false},
              .weight = 45.2});
}

// 45.7 seconds reads as 46 where 45.2 read as 45, so the displayed figure is rounded to nearest,
// not truncated. The session has no state, which shows that the rule needs only a blocker and a
// duration, and its missing query becomes a placeholder instead of dropping the evidence row.
TEST(BlockedSession, SqlServerBlockAndMissingQuery) {
  const auto findings = run(with_sessions(
      Engine::sql_server, {{.session_id = "61", .duration_seconds = 45.7, .blocked_by = "52"}}));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].title, "A session has been blocked for 46 seconds");
  EXPECT_EQ(evidence_of(findings[0], "Waiting for"), "46 seconds");
  EXPECT_EQ(evidence_of(findings[0], "Blocked statement"), "(not available)");
  // The finding is about two sessions, not a table, so there is no object to name.
  EXPECT_FALSE(findings[0].object.has_value());
  ASSERT_TRUE(findings[0].remediation.has_value());
  EXPECT_EQ(findings[0].remediation->sql,
            "-- Inspect the blocker before doing anything to it:\n"
            "-- SELECT * FROM sys.dm_exec_requests WHERE session_id = 52;\n"
            "-- DBCC INPUTBUFFER(52);\n"
            "-- Only then, if it is genuinely stuck:\n"
            "-- KILL 52;");
}

// A blocked session is reported from 30 seconds inclusive, and becomes high only above 300, so
// 300.0 is still medium. The limits do not depend on the engine, hence the outer loop.
TEST(BlockedSession, Thresholds) {
  struct Case {
    double seconds;
    bool blocked;
    // No value means that the row must produce no finding at all.
    std::optional<Severity> expected;
  };
  // 29.9 would display as 30 yet must not fire, so the comparison has to use the raw duration. NaN
  // compares false with everything, so a test written as "below 30, then skip" would let it
  // through.
  const Case cases[] = {
      {29.9, true, std::nullopt},
      {30.0, true, Severity::medium},
      {300.0, true, Severity::medium},
      {300.5, true, Severity::high},
      {100000.0, false, std::nullopt},
      {std::nan(""), true, std::nullopt},
  };
  for (const Engine engine : {Engine::postgres, Engine::sql_server}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "engine " << static_cast<int>(engine) << ", " << c.seconds << " s");
      // The state is "active" so that the idle-in-transaction rule stays quiet on PostgreSQL and
      // 300.5 seconds still gives exactly one finding.
      SessionInfo s{.session_id = "7", .state = "active", .duration_seconds = c.seconds};
      // An unblocked session keeps blocked_by unset, which is what makes even 100000 seconds of
      // running no finding.
      if (c.blocked) s.blocked_by = "9";
      const auto findings = run(with_sessions(engine, {s}));
      if (!c.expected) {
        EXPECT_TRUE(findings.empty());
        continue;
      }
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_EQ(findings[0].severity, *c.expected);
      // Exact comparison is intended: the duration is expected to reach weight with no rounding or
      // arithmetic on the way.
      EXPECT_EQ(findings[0].weight, c.seconds);
    }
  }
}

// The tab becomes a single space, leaving 307 characters to cut. The result is 7 for "SELECT ",
// 192 of x and 1 for the ellipsis, 200 in all, so the ellipsis counts towards the limit. It counts
// as one character although it takes three bytes in UTF-8.
TEST(BlockedSession, StatementIsCollapsedAndCutTo200Characters) {
  const std::string query = "SELECT\t" + std::string(300, 'x');
  const auto findings = run(with_sessions(
      Engine::postgres, {{.session_id = "1", .duration_seconds = 31, .query = query, .blocked_by = "2"}}));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(evidence_of(findings[0], "Blocked statement"), "SELECT " + std::string(192, 'x') + "…");
}

// The id is copied into SQL that consists of comment lines. A line break kept as it is would start
// a new line without the leading dashes, and the words after it would become a live statement when
// pasted.
TEST(BlockedSession, LineBreakInBlockerIdCannotEndAComment) {
  for (const Engine engine : {Engine::postgres, Engine::sql_server}) {
    SCOPED_TRACE(static_cast<int>(engine));
    const auto findings = run(with_sessions(
        engine, {{.session_id = "1", .duration_seconds = 31, .blocked_by = "2\nDROP TABLE t;\r\n--x\rEND"}}));
    ASSERT_EQ(findings.size(), 1u);
    ASSERT_TRUE(findings[0].remediation.has_value());
    expect_comment_lines(findings[0].remediation->sql);
    // Each run of line breaks turns into one space, "\r\n" included. The search string has
    // parentheses because both engines' advice puts the id in a call, pg_cancel_backend(...) or
    // DBCC INPUTBUFFER(...), so one check serves both.
    EXPECT_NE(findings[0].remediation->sql.find("(2 DROP TABLE t; --x END)"), std::string::npos);
    // The evidence shows the id as the server gave it.
    EXPECT_EQ(evidence_of(findings[0], "Blocked by"), "2\nDROP TABLE t;\r\n--x\rEND");
  }
}

// 601 seconds is just past the limit for high severity. With no blocked_by, the blocked-session
// rule has nothing to say, so this is the only finding.
TEST(IdleInTransaction, WholeFinding) {
  const auto findings = run(with_sessions(
      Engine::postgres, {{.session_id = "333", .state = "idle in transaction", .duration_seconds = 601,
                          .query = "SELECT 1"}}));
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "PG.IDLE_IN_TRANSACTION",
          .severity = Severity::high,
          .category = Category::concurrency,
          .confidence = Confidence::medium,
          .title = "A transaction has been open and idle for 601 seconds",
          .summary = "Session 333 has an open transaction and is not running anything. It is holding whatever "
                     "locks it took, and it is holding back vacuum across the whole database.",
          .explanation =
              R"(While any transaction is open, PostgreSQL must keep every row version that transaction might still need to see — including in tables it has never touched, because it might yet look at them. So one connection left idle in a transaction stops vacuum reclaiming dead rows database-wide, and bloat accumulates everywhere for as long as it sits there. The usual cause is an application that opened a transaction and then went off to do something slow, such as calling another service, before committing.)",
          .evidence = {{"Session", "333"}, {"Idle for", "601 seconds"}, {"Last statement", "SELECT 1"}},
          .remediation =
              Remediation{.sql = "-- Bound it at the server so no client can do this again:\n"
                                 "-- ALTER SYSTEM SET idle_in_transaction_session_timeout = '60s';\n"
                                 "-- SELECT pg_reload_conf();\n"
                                 "-- The real fix is in the application: commit or roll back before\n"
                                 "-- doing anything slow inside a transaction.",
                          .risk = Risk::high,
                          .can_apply = false,
                          .caveats = {"The timeout terminates the connection, so the application must be able to "
                                      "reconnect. That is nearly always true of a connection pool and worth "
                                      "checking for anything else."}},
          .weight = 601});
}

// The rule fires from 60 seconds inclusive and turns high above 600, on PostgreSQL only. The state
// must match in full and in case: a capital letter, the "(aborted)" suffix and plain "idle" each
// give nothing, even at 601 seconds.
TEST(IdleInTransaction, ThresholdsAndStates) {
  struct Case {
    Engine engine;
    std::string state;
    double seconds;
    std::optional<Severity> expected;
  };
  const Case cases[] = {
      {Engine::postgres, "idle in transaction", 59.9, std::nullopt},
      {Engine::postgres, "idle in transaction", 60, Severity::medium},
      {Engine::postgres, "idle in transaction", 600, Severity::medium},
      {Engine::postgres, "idle in transaction", 601, Severity::high},
      {Engine::postgres, "Idle in transaction", 601, std::nullopt},
      {Engine::postgres, "idle in transaction (aborted)", 601, std::nullopt},
      {Engine::postgres, "idle", 601, std::nullopt},
      // An unknown duration is no evidence of a long idle transaction.
      {Engine::postgres, "idle in transaction", std::nan(""), std::nullopt},
      {Engine::sql_server, "idle in transaction", 601, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.state << ", " << c.seconds << " s");
    const auto findings = run(with_sessions(
        c.engine, {{.session_id = "5", .state = c.state, .duration_seconds = c.seconds}}));
    // The loop moves on here because the checks below read findings[0], which a row without an
    // expected severity does not have.
    if (!c.expected) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, *c.expected);
    // None of the rows sets a query, so the placeholder must stand in for it.
    EXPECT_EQ(evidence_of(findings[0], "Last statement"), "(not available)");
  }
}

// Findings are grouped by rule and, within a rule, follow the order of the sessions. Session 1 is
// both blocked (90 is at least 30) and idle (90 is at least 60), so it appears in both groups. Its
// two findings are not adjacent, as they would be if the sessions were walked once with both rules
// applied to each.
TEST(IdleInTransaction, BlockedAndIdleGivesBothInRuleOrder) {
  const auto findings = run(with_sessions(
      Engine::postgres,
      {{.session_id = "1", .state = "idle in transaction", .duration_seconds = 90, .blocked_by = "3"},
       {.session_id = "2", .state = "idle in transaction", .duration_seconds = 70},
       {.session_id = "4", .state = "active", .duration_seconds = 40, .blocked_by = "1"}}));
  std::vector<std::string> order;
  // Both rules put the session's own id in their first evidence row, so rule id plus that value
  // identifies each finding.
  for (const Finding& f : findings) order.push_back(f.rule_id + " " + f.evidence[0].value);
  EXPECT_EQ(order, (std::vector<std::string>{"BLOCKED_SESSION 1", "BLOCKED_SESSION 4",
                                             "PG.IDLE_IN_TRANSACTION 1", "PG.IDLE_IN_TRANSACTION 2"}));
}

// The page latch wait counts towards the total but not as a lock wait: 800 of 800 + 200 ms is 80%.
// Durations switch unit at some point between 800 ms and 1000 ms, which shows as 1.0 s. The weight
// is the lock time in milliseconds, not the share.
TEST(HighLockWaits, WholeFinding) {
  const auto findings = run(with_waits({{.wait_type = "LCK_M_X", .wait_time_ms = 800},
                                        {.wait_type = "PAGEIOLATCH_SH", .wait_time_ms = 200}}));
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "MSSQL.HIGH_LOCK_WAITS",
          .severity = Severity::high,
          .category = Category::concurrency,
          .confidence = Confidence::high,
          .title = "Lock waits are 80% of all time spent waiting",
          .summary = "Of 1.0 s the server has spent waiting since the statistics were reset, 800 ms was sessions "
                     "waiting for locks held by other sessions.",
          .explanation =
              R"(Waiting on locks is not the same problem as being slow. It means transactions are holding locks longer than they need to — usually because they are longer than they need to be, or because they are reading more rows than they need and locking all of them on the way past. Adding an index often fixes lock contention as a side effect, by cutting the number of rows a statement has to touch and therefore lock.)",
          .evidence = {{"Total wait time", "1.0 s"},
                       {"Lock wait time", "800 ms"},
                       {"Share", "80%"},
                       {"Largest single lock wait type", "LCK_M_X (800 ms)"}},
          .remediation =
              Remediation{.sql = "-- Consider READ_COMMITTED_SNAPSHOT, which lets readers see a\n"
                                 "-- consistent committed snapshot instead of queueing behind writers:\n"
                                 "-- ALTER DATABASE CURRENT SET READ_COMMITTED_SNAPSHOT ON;\n"
                                 "-- It needs a moment with no other connections to the database, and it\n"
                                 "-- shifts row-version storage into tempdb.",
                          .risk = Risk::high,
                          .can_apply = false},
          .weight = 800});
}

// The share is lock time over all wait time. 20% is enough for medium and 40% for high, both
// inclusive, while 190 of 1000 ms stays silent. A wait counts as a lock wait only if its type
// starts with LCK_M_, in capitals and with the trailing underscore.
TEST(HighLockWaits, SharesAndLockWaitTypes) {
  struct Case {
    std::string name;
    std::vector<WaitStat> waits;
    std::optional<Severity> expected;
    std::string share;
    // Optional to match what evidence_of returns; it is compared only in rows that expect a
    // finding.
    std::optional<std::string> largest;
  };
  // In the tie case the lock waits add up to 300 + 300 + 100 = 700 of 1000 ms, and of the two 300s
  // the later, LCK_M_X, is named. That fixes the tie-break, so picking the first maximum instead
  // would fail. The rows with a zero, negative (100 - 500 = -400) or NaN total must be turned away
  // before a percentage is formed.
  const Case cases[] = {
      {"below a fifth", {{.wait_type = "LCK_M_S", .wait_time_ms = 190}, {.wait_type = "CXPACKET", .wait_time_ms = 810}},
       std::nullopt, "", std::nullopt},
      {"exactly a fifth", {{.wait_type = "LCK_M_S", .wait_time_ms = 200}, {.wait_type = "CXPACKET", .wait_time_ms = 800}},
       Severity::medium, "20%", "LCK_M_S (200 ms)"},
      {"two fifths", {{.wait_type = "CXPACKET", .wait_time_ms = 600}, {.wait_type = "LCK_M_U", .wait_time_ms = 400}},
       Severity::high, "40%", "LCK_M_U (400 ms)"},
      {"equal greatest: the later is named",
       {{.wait_type = "LCK_M_S", .wait_time_ms = 300}, {.wait_type = "LCK_M_X", .wait_time_ms = 300},
        {.wait_type = "LCK_M_IX", .wait_time_ms = 100}, {.wait_type = "CXPACKET", .wait_time_ms = 300}},
       Severity::high, "70%", "LCK_M_X (300 ms)"},
      {"LCK_M alone is no lock wait", {{.wait_type = "LCK_M", .wait_time_ms = 900}, {.wait_type = "X", .wait_time_ms = 100}},
       std::nullopt, "", std::nullopt},
      {"lower case is no lock wait", {{.wait_type = "lck_m_x", .wait_time_ms = 900}, {.wait_type = "X", .wait_time_ms = 100}},
       std::nullopt, "", std::nullopt},
      {"all zero", {{.wait_type = "LCK_M_X", .wait_time_ms = 0}, {.wait_type = "X", .wait_time_ms = 0}},
       std::nullopt, "", std::nullopt},
      {"negative total", {{.wait_type = "LCK_M_X", .wait_time_ms = 100}, {.wait_type = "X", .wait_time_ms = -500}},
       std::nullopt, "", std::nullopt},
      {"empty", {}, std::nullopt, "", std::nullopt},
      // Infinite figures that cancel leave no share to report.
      {"total not a number",
       {{.wait_type = "LCK_M_X", .wait_time_ms = INF}, {.wait_type = "X", .wait_time_ms = -INF}},
       std::nullopt, "", std::nullopt},
      {"share not a number", {{.wait_type = "LCK_M_X", .wait_time_ms = INF}}, std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = run(with_waits(c.waits));
    if (!c.expected) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, *c.expected);
    EXPECT_EQ(evidence_of(findings[0], "Share"), c.share);
    // The title and the evidence are checked against the same string, so they cannot drift apart
    // in how they round the share.
    EXPECT_EQ(findings[0].title, "Lock waits are " + c.share + " of all time spent waiting");
    EXPECT_EQ(evidence_of(findings[0], "Largest single lock wait type"), c.largest);
  }
}

// Unlike the idle-transaction rule, this one looks at the data and not at the engine, even though
// its id starts with MSSQL. A single lock wait is its own total, so the share is 100%.
TEST(HighLockWaits, RunsOnWhateverEngineFilledTheWaits) {
  Snapshot snapshot = with_waits({{.wait_type = "LCK_M_X", .wait_time_ms = 500}});
  snapshot.engine = Engine::postgres;
  const auto findings = run(snapshot);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule_id, "MSSQL.HIGH_LOCK_WAITS");
  EXPECT_EQ(evidence_of(findings[0], "Share"), "100%");
}

}  // namespace
}  // namespace td
