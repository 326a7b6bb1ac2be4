/*
 * Checks the findings of check_maintenance_rules for unanalysed tables, dead rows, a disabled
 * autovacuum and stale statistics. Each test builds a snapshot from literal tables or settings and
 * passes it through run, which supplies a fixed clock so that ages such as "3 days ago" come out
 * the same on any day. For each rule, one test pins the complete finding and others vary one input
 * around its limits. The last two tests cross the rules: which engine gets which, and how names
 * are quoted in the SQL. Because several rules read the same table, most inputs set a field only
 * to keep another rule quiet.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "families_support.h"
#include "rules/analyse.h"

namespace td {
namespace {

using testing::before_now;
using testing::DAY;
using testing::evidence_of;
using testing::expect_same_finding;
using testing::HOUR;
using testing::NOW;

// The clock is a parameter with a default, so a test can move time forward without touching the
// table's timestamps.
std::vector<Finding> run(const Snapshot& snapshot, UtcTime now = NOW) {
  std::vector<Finding> findings;
  check_maintenance_rules(snapshot, 0, now, findings);
  return findings;
}

// Settings stay empty, so the autovacuum rule cannot add a finding to the counts in the table
// tests.
Snapshot with_tables(Engine engine, std::vector<TableStat> tables) {
  return Snapshot{.engine = engine, .tables = std::move(tables)};
}

// The table is exactly 1 MB, 1'048'576 bytes, the smallest size that is reported, and the byte
// count is also the weight. A row count of 0 is shown as "none", since without an ANALYZE it says
// nothing about the real content.
TEST(NeverAnalyzed, WholeFinding) {
  const auto findings = run(with_tables(
      Engine::postgres, {{.schema = "public", .name = "orders", .row_count = 0, .total_bytes = 1'048'576}}));
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "PG.TABLE_NEVER_ANALYZED",
          .severity = Severity::high,
          .category = Category::maintenance,
          .confidence = Confidence::high,
          .title = "public.orders has never been analysed",
          .object = "public.orders",
          .summary = "No ANALYZE has ever run on this table, so PostgreSQL has no idea what is in its 1.0 MB and "
                     "is planning queries against it from defaults.",
          .explanation =
              "Without statistics the planner assumes a generic distribution — a fixed selectivity for every "
              "predicate, regardless of the data. On a table of any size that assumption is wrong in whichever "
              "direction hurts, and it typically produces nested-loop joins over hundreds of thousands of rows. "
              "This is the cheapest fix in the whole report: one statement, no locks that matter, and it often "
              "changes a plan completely.\n\nIt is also worth doing before reading the rest of this report. "
              "Several of the checks here are scaled by how many rows a table holds, and until this one has been "
              "analysed that count is unknown — so anything else wrong with it is currently invisible.",
          .evidence = {{"Table size", "1.0 MB"}, {"Row count known to the planner", "none"}},
          .remediation = Remediation{.sql = R"(ANALYZE "public"."orders";)", .risk = Risk::low, .can_apply = true},
          .weight = 1048576.0});
}

// Size and a missing analyse time are both required. One byte under 1 MB is silent, and so is the
// largest possible table if it was ever analysed, even 400 days ago.
TEST(NeverAnalyzed, SizeThresholdAndAnalyzeTime) {
  struct Case {
    std::int64_t bytes;
    std::optional<UtcTime> last_analyze;
    bool fires;
  };
  const Case cases[] = {
      {1'048'576, std::nullopt, true},
      {1'048'575, std::nullopt, false},
      {std::numeric_limits<std::int64_t>::max(), before_now(400 * DAY), false},
      {1'048'576, UtcTime{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto findings = run(with_tables(
        Engine::postgres,
        {{.schema = "s", .name = "t", .row_count = 5, .total_bytes = c.bytes, .last_analyze = c.last_analyze}}));
    EXPECT_EQ(findings.size(), c.fires ? 1u : 0u);
  }
}

// 10000 dead of 10000 + 15000 versions is 40%, which is where high severity begins. last_analyze
// is set because a 5 MB table without it would also be reported as unanalysed. 36 hours since the
// last vacuum reads as 1 day, and the weight is the number of dead rows.
TEST(TableBloat, WholeFinding) {
  const auto findings = run(with_tables(
      Engine::postgres, {{.schema = "public", .name = "events", .row_count = 15000, .total_bytes = 5 * 1'048'576,
                          .dead_rows = 10000, .last_vacuum = before_now(36 * HOUR),
                          .last_analyze = before_now(HOUR)}}));
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "PG.TABLE_BLOAT",
          .severity = Severity::high,
          .category = Category::maintenance,
          .confidence = Confidence::high,
          .title = "public.events is about 40% dead rows",
          .object = "public.events",
          .summary = "10000 dead row versions are sitting alongside 15000 live ones. Every sequential scan of this "
                     "table reads past all of them, and they are occupying part of its 5.0 MB.",
          .explanation =
              R"(An UPDATE in PostgreSQL writes a new version of the row and marks the old one dead; a DELETE just marks it dead. The space is reclaimed later by vacuum, and until then the dead versions stay in the table's pages — read by every scan, cached in the buffer pool, and included in the size on disk. A table that is 40% dead rows is doing 40% more I/O than its data requires.)",
          .evidence = {{"Dead rows", "10000"},
                       {"Live rows", "15000"},
                       {"Table size", "5.0 MB"},
                       {"Last vacuumed", "1 days ago"}},
          .remediation = Remediation{
              .sql = R"(VACUUM (ANALYZE) "public"."events";)",
              .risk = Risk::low,
              .can_apply = true,
              .caveats = {"Plain VACUUM makes the space reusable but does not return it to the operating system. "
                          "VACUUM FULL does, and takes an exclusive lock on the table for the duration — do not run "
                          "it on a live table without a maintenance window.",
                          "If this recurs, the real fix is to make autovacuum more aggressive on this table "
                          "specifically: ALTER TABLE … SET (autovacuum_vacuum_scale_factor = 0.02)."}},
          .weight = 10000.0});
}

// The share is dead rows over dead plus live, not over live alone. From 20% it is medium and from
// 40% high, both inclusive, provided that the table has at least 10000 live rows.
TEST(TableBloat, Thresholds) {
  struct Case {
    std::int64_t live;
    std::optional<std::int64_t> dead;
    std::optional<Severity> expected;
    std::string percent;
  };
  // 2500 dead beside 10000 live is exactly 20% yet silent, so the share alone is not enough and
  // the number of dead rows matters too. 10000 beside 40001 is 19.9996%, which would print as 20
  // but must not fire. 10000 beside 15001 is 39.998%: it prints as 40 and stays medium. Severity
  // is therefore decided on the unrounded share.
  const Case cases[] = {
      {10000, 2500, std::nullopt, ""},
      {9999, 50000, std::nullopt, ""},
      {40001, 10000, std::nullopt, ""},
      {40000, 10000, Severity::medium, "20"},
      {15001, 10000, Severity::medium, "40"},
      {15000, 10000, Severity::high, "40"},
      {10000, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.live << " live, " << c.dead.value_or(-1) << " dead");
    const auto findings = run(with_tables(
        Engine::postgres, {{.schema = "s", .name = "t", .row_count = c.live, .dead_rows = c.dead,
                            .last_analyze = before_now(DAY)}}));
    if (!c.expected) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, *c.expected);
    EXPECT_EQ(findings[0].title, "s.t is about " + c.percent + "% dead rows");
    // last_vacuum is unset in these rows, and the evidence says so instead of leaving the row out.
    EXPECT_EQ(evidence_of(findings[0], "Last vacuumed"), "never");
  }
}

// Ages are whole days truncated toward zero. 36 hours is 1 day, and a day less one nanosecond is
// 0, so the nanos field takes part. A vacuum time 20 hours in the future gives 0 and one 36 hours
// ahead gives -1, where rounding down would give -1 and -2.
TEST(TableBloat, LastVacuumedAgeFollowsTheClock) {
  struct Case {
    UtcTime last_vacuum;
    UtcTime now;
    std::string expected;
  };
  const Case cases[] = {
      {before_now(36 * HOUR), NOW, "1 days ago"},
      {before_now(36 * HOUR), UtcTime{.seconds = NOW.seconds + DAY}, "2 days ago"},
      {before_now(DAY), NOW, "1 days ago"},
      {UtcTime{.seconds = NOW.seconds - DAY, .nanos = 1}, NOW, "0 days ago"},
      {before_now(-20 * HOUR), NOW, "0 days ago"},
      {before_now(-36 * HOUR), NOW, "-1 days ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // 10000 dead beside 10000 live is 50%, well clear of the limits, so the finding is present in
    // each row and only the age varies.
    const auto findings = run(with_tables(
        Engine::postgres, {{.schema = "s", .name = "t", .row_count = 10000, .dead_rows = 10000,
                            .last_vacuum = c.last_vacuum, .last_analyze = before_now(DAY)}}),
        c.now);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(evidence_of(findings[0], "Last vacuumed"), c.expected);
  }
}

// A leading "on" does not hide a later "off", and two "off" entries still give one finding. The
// weight is the largest finite double, so no finite weight from another finding can exceed it.
// can_apply is false even though the last SQL line is live, because the configuration file has to
// be edited by hand before the reload has any effect.
TEST(AutovacuumOff, WholeFindingOnceWhenListedTwice) {
  const auto findings = run(Snapshot{.engine = Engine::postgres,
                                     .settings = {{.name = "autovacuum", .value = "on"},
                                                  {.name = "autovacuum", .value = "off"},
                                                  {.name = "autovacuum", .value = "off"}}});
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "PG.AUTOVACUUM_OFF",
          .severity = Severity::critical,
          .category = Category::maintenance,
          .confidence = Confidence::high,
          .title = "Autovacuum is switched off",
          .summary = "autovacuum is off on this server. Dead rows will accumulate without limit, tables and indexes "
                     "will grow indefinitely, and eventually the server will stop accepting writes to protect "
                     "against transaction ID wraparound.",
          .explanation =
              R"(Autovacuum is not an optimisation, it is a requirement. Beyond reclaiming dead rows it advances the frozen transaction horizon, and PostgreSQL will refuse all writes once that horizon gets too old — a hard stop, not a slowdown. Turning autovacuum off is occasionally done for a bulk load and very occasionally left off afterwards; that is what this finding is looking for.)",
          .evidence = {{"autovacuum", "off"}},
          .remediation = Remediation{
              .sql = "-- In postgresql.conf:\n--   autovacuum = on\n-- then reload:\nSELECT pg_reload_conf();",
              .risk = Risk::high,
              .can_apply = false,
              .caveats = {"If autovacuum was turned off for a bulk load that has finished, run a manual VACUUM "
                          "ANALYZE over the affected tables before turning it back on, so the first autovacuum pass "
                          "is not enormous."}},
          .weight = 1.7976931348623157e308});
}

// Name and value are compared in full and in case, so "Off", "Autovacuum" and the longer
// "autovacuum_naptime" do not count. SQL Server snapshots are ignored even with a matching
// setting.
TEST(AutovacuumOff, OnlyTheExactWordsOnPostgres) {
  struct Case {
    Engine engine;
    std::string name;
    std::string value;
    bool fires;
  };
  const Case cases[] = {
      {Engine::postgres, "autovacuum", "off", true},
      {Engine::postgres, "autovacuum", "Off", false},
      {Engine::postgres, "Autovacuum", "off", false},
      {Engine::postgres, "autovacuum", "on", false},
      {Engine::postgres, "autovacuum_naptime", "off", false},
      {Engine::sql_server, "autovacuum", "off", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    const auto findings = run(Snapshot{.engine = c.engine, .settings = {{.name = c.name, .value = c.value}}});
    EXPECT_EQ(findings.size(), c.fires ? 1u : 0u);
  }
}

// 2000 changed of 10000 rows is 20%, the lowest drift that is reported. 3 days and 23 hours reads
// as 3 days because the age is cut, not rounded. The weight is the number of changed rows.
TEST(StaleStatistics, WholeFinding) {
  const auto findings = run(with_tables(
      Engine::sql_server, {{.schema = "dbo", .name = "Orders", .row_count = 10000,
                            .stats_updated = before_now(3 * DAY + 23 * HOUR), .rows_modified_since_stats = 2000}}));
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "MSSQL.STALE_STATISTICS",
          .severity = Severity::medium,
          .category = Category::maintenance,
          .confidence = Confidence::high,
          .title = "dbo.Orders has statistics that no longer describe it",
          .object = "dbo.Orders",
          .summary = "2000 rows have changed since this table's statistics were last refreshed — about 20% of the "
                     "10000 rows it holds. The planner is estimating from the old picture.",
          .explanation =
              R"(The optimiser never looks at the data when it builds a plan; it looks at the statistics, which summarise how values are distributed. Those summaries are refreshed automatically, but only after a proportion of the table has changed — so a table taking steady inserts can drift a long way before the threshold trips. When it has drifted, the optimiser picks the plan that would be right for the table as it used to be: a nested loop where it needed a hash join, a seek where it needed a scan. The symptom is a query that was fast last month and is slow now, with nothing in the code changed.)",
          .evidence = {{"Rows changed since last refresh", "2000"},
                       {"Rows in table", "10000"},
                       {"Drift", "20%"},
                       {"Statistics last refreshed", "3 days ago"}},
          .remediation = Remediation{.sql = "UPDATE STATISTICS [dbo].[Orders] WITH FULLSCAN;",
                                     .risk = Risk::low,
                                     .can_apply = true,
                                     .caveats = {"WITH FULLSCAN reads the whole table. On a very large one, drop it "
                                                 "to let SQL Server sample instead."}},
          .weight = 2000.0});
}

// Drift is changed rows over rows in the table: medium from 20%, high from 50%, both inclusive.
// 4999 of 10000 is 49.99% and so still medium. A table of 9999 rows is too small to report even
// when all of it has changed, and an unset or negative change count gives nothing.
TEST(StaleStatistics, DriftThresholds) {
  struct Case {
    std::int64_t rows;
    std::optional<std::int64_t> modified;
    std::optional<Severity> expected;
    double weight;
  };
  const Case cases[] = {
      {10000, 2000, Severity::medium, 2000},
      {10000, 1999, std::nullopt, 0},
      {10000, 4999, Severity::medium, 4999},
      {10000, 5000, Severity::high, 5000},
      {9999, 9999, std::nullopt, 0},
      {10000, std::nullopt, std::nullopt, 0},
      {10000, -5000, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, " << c.modified.value_or(-1) << " modified");
    const auto findings = run(with_tables(
        Engine::sql_server, {{.schema = "dbo", .name = "t", .row_count = c.rows,
                              .rows_modified_since_stats = c.modified}}));
    if (!c.expected) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, *c.expected);
    // Tolerates a difference of a few units in the last place, unlike EXPECT_EQ.
    EXPECT_DOUBLE_EQ(findings[0].weight, c.weight);
    // With no refresh time the row is left out, whereas the bloat finding writes "never" for a
    // missing vacuum time.
    EXPECT_EQ(evidence_of(findings[0], "Statistics last refreshed"), std::nullopt);
  }
}

// A refresh time slightly in the future, by less than a day, reads as 0 days. From a full day
// ahead the evidence row is dropped, where the bloat rule would print a negative count. The
// finding itself remains in both cases, as the drift does not depend on the time.
TEST(StaleStatistics, RefreshAgeItem) {
  struct Case {
    // Negative values lie in the future, since before_now subtracts them from the clock.
    std::int64_t seconds_ago;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {40 * DAY, "40 days ago"},
      {DAY - 1, "0 days ago"},
      {-20 * HOUR, "0 days ago"},
      {-DAY + 1, "0 days ago"},
      {-DAY, std::nullopt},
      {-30 * HOUR, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds_ago);
    // 3000 of 10000 rows is 30% drift, so the finding is present whatever the refresh time says.
    const auto findings = run(with_tables(
        Engine::sql_server, {{.schema = "dbo", .name = "t", .row_count = 10000,
                              .stats_updated = before_now(c.seconds_ago), .rows_modified_since_stats = 3000}}));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(evidence_of(findings[0], "Statistics last refreshed"), c.expected);
  }
}

TEST(Maintenance, EachEngineRunsOnlyItsOwnRules) {
  // One table that qualifies for every table rule of both engines.
  const TableStat table{.schema = "s", .name = "t", .row_count = 20000, .total_bytes = 1 << 30,
                        .dead_rows = 20000, .rows_modified_since_stats = 20000};
  const std::vector<Setting> settings{{.name = "autovacuum", .value = "off"}};
  struct Case {
    Engine engine;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {Engine::postgres,
       {"PG.TABLE_NEVER_ANALYZED", "PG.TABLE_NEVER_ANALYZED", "PG.TABLE_BLOAT", "PG.TABLE_BLOAT",
        "PG.AUTOVACUUM_OFF"}},
      {Engine::sql_server, {"MSSQL.STALE_STATISTICS", "MSSQL.STALE_STATISTICS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.engine));
    std::vector<std::string> rules;
    // The same table is listed twice on purpose. Both copies are reported, with no merging of
    // duplicates, and the results come out rule by rule rather than table by table.
    for (const Finding& f : run(Snapshot{.engine = c.engine, .settings = settings, .tables = {table, table}})) {
      rules.push_back(f.rule_id);
    }
    EXPECT_EQ(rules, c.rules);
  }
}

// Each engine escapes only its own closing delimiter by doubling it. PostgreSQL doubles the quote
// and leaves the bracket alone, SQL Server the reverse. The line break stays, because it is part
// of the name inside a quoted identifier and replacing it would point the statement at another
// table.
TEST(Maintenance, NamesInFixSqlAreQuotedForTheEngine) {
  const TableStat odd{.schema = "we\"ird", .name = "a]b\nc", .row_count = 20000, .total_bytes = 1 << 30,
                      .rows_modified_since_stats = 20000};
  const auto pg = run(with_tables(Engine::postgres, {odd}));
  ASSERT_EQ(pg.size(), 1u);
  EXPECT_EQ(pg[0].remediation->sql, "ANALYZE \"we\"\"ird\".\"a]b\nc\";");
  // The object is for display and keeps the names as they are, unquoted and joined by a dot.
  EXPECT_EQ(pg[0].object, "we\"ird.a]b\nc");
  const auto ms = run(with_tables(Engine::sql_server, {odd}));
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].remediation->sql, "UPDATE STATISTICS [we\"ird].[a]]b\nc] WITH FULLSCAN;");
}

}  // namespace
}  // namespace td
