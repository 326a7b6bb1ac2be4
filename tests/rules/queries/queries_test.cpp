/*
 * Builds snapshots in memory, runs check_query_rules over them and checks which findings come out,
 * in what order and with what wording. A test makes statements with stmt or with_plan, passes them
 * through run, narrows the result with of_rule and reads single values with evidence. Several
 * rules depend on a statement's share of the total time in the snapshot, so adding a statement or
 * changing its time can alter the findings for the others. The boundary cases sit right at and
 * beside each threshold.
 */
#include "rules/queries/queries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/analyse.h"
#include "snapshot/records.h"

namespace td {
namespace {

// Describes one call that returns one row, with mean and maximum equal to the total. Alone in a
// snapshot with a positive time it holds 100% of the total and so draws a SLOW_QUERY finding,
// which is why most tests filter by rule. A total of 0.0 keeps that rule quiet.
Statement stmt(std::string text, double total_ms = 1000.0) {
  return Statement{.text = std::move(text), .calls = 1, .total_time_ms = total_ms, .mean_time_ms = total_ms,
                   .max_time_ms = total_ms, .rows_returned = 1};
}

// Only the call count and the plan change; the mean stays equal to the total. With 2000 ms and 4
// calls the mean is still 2000 ms, so a test that looks at the mean has to set it itself.
Statement with_plan(std::string text, double total_ms, std::int64_t calls, std::string plan) {
  Statement s = stmt(std::move(text), total_ms);
  s.calls = calls;
  s.plan = std::move(plan);
  return s;
}

// Takes the earlier findings by value and hands that same vector to the rules, so the caller's
// copy stays as it was. The result can still contain those earlier findings, and a test that
// passes some has to filter by rule.
std::vector<Finding> run(Engine engine, std::vector<Statement> statements, StatsWindow window = 0,
                         std::vector<Finding> earlier = {}, std::vector<Setting> settings = {}) {
  const Snapshot snapshot{.engine = engine, .settings = std::move(settings), .statements = std::move(statements)};
  // The vector serves as input and output at once: the rules read what the indexing family
  // reported and put their own findings into it.
  check_query_rules(snapshot, window, earlier);
  return earlier;
}

// Returns copies in their original order, so front() and back() of the result reflect the order in
// which the rule reported.
std::vector<Finding> of_rule(const std::vector<Finding>& findings, std::string_view rule_id) {
  std::vector<Finding> found;
  for (const Finding& f : findings) {
    if (f.rule_id == rule_id) found.push_back(f);
  }
  return found;
}

std::vector<std::string> rule_ids(const std::vector<Finding>& findings) {
  std::vector<std::string> ids;
  for (const Finding& f : findings) ids.push_back(f.rule_id);
  return ids;
}

// Returns the value of the first entry with this label. A missing label gives nullopt, which stays
// distinct from an empty value; callers that dereference the result directly rely on the label
// being there.
std::optional<std::string> evidence(const Finding& f, std::string_view label) {
  for (const Evidence& e : f.evidence) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

// Statements that fire nothing themselves but make up the rest of the total time.
std::vector<Statement> padded(Statement head, double rest_ms) {
  // The filler text matches none of the text rules, but its own share can still make it a
  // SLOW_QUERY. With a head of 3000 ms and a rest of 6000 ms both are reported, so tests of that
  // rule choose the head by its position or its statement.
  return {std::move(head), stmt("update filler set x = 1", rest_ms)};
}

// ---- whole-family behaviour ---------------------------------------------------

TEST(QueryRules, NoStatementsNoFindings) {
  EXPECT_TRUE(run(Engine::sql_server, {}).empty());
  EXPECT_TRUE(run(Engine::postgres, {}).empty());
}

TEST(QueryRules, PassesRunInOrder) {
  // One text that meets all the text rules at once: a star, a hint, a leading wildcard and a
  // function around a column in the filter.
  Statement s = stmt("SELECT * FROM t WITH (NOLOCK) WHERE name LIKE '%x' AND year(d) = 1", 1000.0);
  // A million pages for ten rows is 100000 per row, well over the 100 that the read rule asks for.
  // No plan and no temporary bytes are set, so the plan and spill rules stay out of the expected
  // list.
  s.logical_reads = 1000000;
  s.rows_returned = 10;
  EXPECT_EQ(rule_ids(run(Engine::sql_server, {s})),
            (std::vector<std::string>{"SLOW_QUERY", "HIGH_READ_AMPLIFICATION", "NON_SARGABLE_PREDICATE",
                                      "LEADING_WILDCARD_LIKE", "SELECT_STAR", "MSSQL.NOLOCK_HINT"}));
}

TEST(QueryRules, EveryRemediationIsAdvice) {
  Statement s = stmt("SELECT * FROM t WITH (NOLOCK) WHERE name LIKE '%x' AND year(d) = 1", 1000.0);
  // 1 << 30 bytes is 1 GiB, enough to bring in the spill rule as well. The pages read are left
  // unset on purpose for this check, since a read amplification finding has no remediation and
  // would fail the assertion below.
  s.temp_bytes = 1 << 30;
  // Both engines are needed because the advice differs between them and the NOLOCK rule reports
  // only on SQL Server.
  for (Engine engine : {Engine::sql_server, Engine::postgres}) {
    for (const Finding& f : run(engine, {s})) {
      SCOPED_TRACE(f.rule_id);
      ASSERT_TRUE(f.remediation.has_value());
      EXPECT_EQ(f.remediation->risk, Risk::high);
      EXPECT_FALSE(f.remediation->can_apply);
      EXPECT_EQ(f.remediation->rollback_sql, std::nullopt);
    }
  }
}

// ---- SLOW_QUERY ---------------------------------------------------------------

TEST(SlowQuery, OnlyTheFirstTenAreExamined) {
  std::vector<Statement> statements;
  // Eleven equal statements hold 500 of 5500 ms each, about 9%. Each would qualify by share, so
  // the missing eleventh finding can only come from the limit of ten.
  for (int i = 0; i < 11; ++i) statements.push_back(stmt("update t" + std::to_string(i) + " set a = 1", 500.0));
  const auto found = of_rule(run(Engine::postgres, statements), "SLOW_QUERY");
  ASSERT_EQ(found.size(), 10u);
  for (const Finding& f : found) {
    EXPECT_EQ(f.title, "One query accounts for 9% of database time");
    EXPECT_EQ(f.severity, Severity::low);
  }
  // Numbering starts at zero, so t9 is the tenth statement; this pins down that the first ten are
  // taken in snapshot order.
  EXPECT_EQ(*evidence(found.back(), "Statement"), "update t9 set a = 1");
}

TEST(SlowQuery, SeverityFollowsShare) {
  // The total is held at 1000 ms, which turns the times into shares of 30%, 15%, 5% and 4.99%. The
  // first three lie exactly on a limit and show that each limit belongs to the higher level.
  struct Case {
    double head_ms;
    std::optional<Severity> expected;
  } const cases[] = {
      {300.0, Severity::high}, {150.0, Severity::medium}, {50.0, Severity::low}, {49.9, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head_ms);
    const auto found = of_rule(run(Engine::postgres, padded(stmt("select 1", c.head_ms), 1000.0 - c.head_ms)),
                               "SLOW_QUERY");
    std::optional<Severity> head;
    // The filler is reported too, so the head is looked up by its text. If it has no finding, the
    // optional stays empty and matches the nullopt expected for 4.99%.
    for (const Finding& f : found) {
      if (evidence(f, "Statement") == "select 1") head = f.severity;
    }
    EXPECT_EQ(head, c.expected);
  }
}

// A share cannot be computed from a total of zero, and a negative total is treated the same way:
// no finding.
TEST(SlowQuery, ZeroTotalTimeSkipsTheRule) {
  EXPECT_TRUE(of_rule(run(Engine::postgres, {stmt("select 1", 0.0)}), "SLOW_QUERY").empty());
  EXPECT_TRUE(of_rule(run(Engine::postgres, {stmt("select 1", -5.0)}), "SLOW_QUERY").empty());
}

TEST(SlowQuery, SummarySentence) {
  // The "individually quick" wording needs both at least 10000 calls and a mean below 100 ms. The
  // second case misses the count by one and the third misses the mean by 0.1 ms, although both
  // means are printed as "about 100 ms".
  struct Case {
    std::int64_t calls;
    double mean_ms;
    std::string expected;
  } const cases[] = {
      {10000, 99.9,
       "It is individually quick — about 100 ms a call — but it runs 10000 times, and that adds up to 2.0 min of "
       "database time. That is 100% of all the query time in this snapshot."},
      {9999, 99.9,
       "It takes about 100 ms a call and has run 9999 times, for 2.0 min of database time in total. That is 100% "
       "of all the query time in this snapshot."},
      {10000, 100.0,
       "It takes about 100 ms a call and has run 10000 times, for 2.0 min of database time in total. That is 100% "
       "of all the query time in this snapshot."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The total is set apart from calls and mean: 120000 ms prints as 2.0 min, though 10000 calls
    // of 99.9 ms would come to far more. The sentence must use the recorded total.
    Statement s = stmt("select 1", 120000.0);
    s.calls = c.calls;
    s.mean_time_ms = c.mean_ms;
    const auto found = of_rule(run(Engine::postgres, {s}), "SLOW_QUERY");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].summary, c.expected);
  }
}

TEST(SlowQuery, ConfidenceFollowsTheStatsWindow) {
  const std::pair<StatsWindow, Confidence> cases[] = {
      {0, Confidence::low}, {1, Confidence::medium}, {2, Confidence::high}};
  for (const auto& [window, confidence] : cases) {
    SCOPED_TRACE(window);
    Statement s = stmt("SELECT * FROM t WHERE a LIKE '%x'");
    // 2 MiB lies above the spill limit of 1 MiB, and the million pages below clear the read limit,
    // so that five rules report and their confidence can be compared.
    s.temp_bytes = 1 << 21;
    s.logical_reads = 1000000;
    const auto found = run(Engine::postgres, {s}, window);
    // Must be an ASSERT: the checks below index found and others by position and rely on exactly
    // these five findings.
    ASSERT_EQ(rule_ids(found), (std::vector<std::string>{"SLOW_QUERY", "HIGH_READ_AMPLIFICATION",
                                                         "QUERY_SPILLS_TO_DISK", "LEADING_WILDCARD_LIKE",
                                                         "SELECT_STAR"}));
    // Covers the findings after SLOW_QUERY, so found[i] pairs with others[i - 1]. These values
    // stay the same for all three windows, and only the first finding follows the window.
    const Confidence others[] = {Confidence::high, Confidence::high, Confidence::low, Confidence::low};
    EXPECT_EQ(found[0].confidence, confidence);
    for (std::size_t i = 1; i < found.size(); ++i) EXPECT_EQ(found[i].confidence, others[i - 1]) << found[i].rule_id;
  }
}

TEST(SlowQuery, EvidenceAndEngineRemediation) {
  // The line break and the runs of blanks are collapsed in the suggested EXPLAIN, while the
  // Statement evidence has to keep the text untouched.
  Statement s = stmt("select *\n  from   orders where id = $1", 3000.0);
  s.calls = 12;
  s.mean_time_ms = 250.0;
  // A slowest call below the mean could not happen in practice; the small value is there to check
  // how times under one millisecond are printed, here as "0.50 ms".
  s.max_time_ms = 0.5;
  s.logical_reads = 42;
  // 3000 of 9000 ms is 33.3%, shown as 33% in the title. The head comes first although the filler
  // has the larger share, since findings follow the order of the statements.
  auto found = of_rule(run(Engine::postgres, padded(s, 6000.0)), "SLOW_QUERY");
  ASSERT_EQ(found.size(), 2u);
  const Finding& f = found[0];
  EXPECT_EQ(f.title, "One query accounts for 33% of database time");
  EXPECT_EQ(f.severity, Severity::high);
  EXPECT_EQ(f.category, Category::query_design);
  EXPECT_EQ(f.weight, 3000.0);
  EXPECT_EQ(f.object, std::nullopt);
  EXPECT_EQ(f.evidence, (std::vector<Evidence>{{"Share of database time", "33.3%"},
                                               {"Total time", "3.0 s"},
                                               {"Executions", "12"},
                                               {"Average per call", "250 ms"},
                                               {"Slowest call", "0.50 ms"},
                                               {"Statement", s.text},
                                               {"Pages read", "42"}}));
  EXPECT_EQ(f.remediation->sql,
            "-- Get the plan for this statement with real values substituted\n"
            "-- for the $1 placeholders:\n"
            "EXPLAIN (ANALYZE, BUFFERS) select * from orders where id = $1;");
  // The filler has no count of pages read, and then the entry is left out altogether and not shown
  // as zero.
  EXPECT_EQ(evidence(found[1], "Pages read"), std::nullopt);

  found = of_rule(run(Engine::sql_server, {s}), "SLOW_QUERY");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].remediation->sql,
            "-- Get the plan and look for scans, key lookups and conversion warnings:\n"
            "-- SET STATISTICS IO, TIME ON;\n"
            "-- then run the statement with 'Include Actual Execution Plan' on.");
}

// EXPLAIN ANALYZE runs the statement it plans: a statement that changes data is planned inside a
// transaction that is rolled back, and one EXPLAIN cannot take gets no plan advice at all.
TEST(SlowQuery, PlanAdviceNeverRunsAWrite) {
  // Three outcomes for the advice: a plain EXPLAIN, one wrapped in a transaction that is rolled
  // back, or none at all.
  enum Kind { reads, writes, refused };
  // The text has to be classified by more than its first word: leading comments and parentheses
  // are skipped, and a SELECT counts as a write when it locks rows, creates a table with INTO or
  // contains a DELETE in a WITH clause. An empty text is refused.
  const struct {
    const char* text;
    Kind kind;
  } cases[] = {
      {"SELECT * FROM rental WHERE rental_id = $1", reads},
      {"  /* report */ (select 1) union (select 2)", reads},
      {"VALUES ($1)", reads},
      {"DELETE FROM rental WHERE rental_id = $1", writes},
      {"insert into t values ($1)", writes},
      {"UPDATE t SET v = $1", writes},
      {"MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", writes},
      {"-- queued\nSELECT * FROM jobs WHERE id = $1 FOR UPDATE SKIP LOCKED", writes},
      {"select * from t for key share", writes},
      {"WITH gone AS (DELETE FROM t RETURNING *) SELECT count(*) FROM gone", writes},
      {"SELECT * INTO copy FROM t", writes},
      {"EXECUTE prepared_step($1)", writes},
      {"ANALYZE rental", refused},
      {"vacuum (analyze) t", refused},
      {"CREATE INDEX CONCURRENTLY ix ON t (a)", refused},
      {"COPY t FROM STDIN", refused},
      {"", refused},
  };
  constexpr std::string_view kHead =
      "-- Get the plan for this statement with real values substituted\n"
      "-- for the $1 placeholders:\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = of_rule(run(Engine::postgres, {stmt(c.text)}), "SLOW_QUERY");
    ASSERT_EQ(found.size(), 1u);
    const Finding& f = found[0];
    switch (c.kind) {
      // Reads are checked after the switch, where the advice must begin with the same head but
      // contain no BEGIN.
      case reads:
        break;
      case writes:
        // Stops the test before the optional is dereferenced in the lines that follow.
        ASSERT_TRUE(f.remediation.has_value());
        EXPECT_TRUE(f.remediation->sql.starts_with(
            std::string(kHead) +
            "-- EXPLAIN ANALYZE runs the statement and this one changes data, so ROLLBACK undoes it:\n"
            "BEGIN;\nEXPLAIN (ANALYZE, BUFFERS) "));
        // A missing ROLLBACK would leave the change open to be committed, so the end of the text
        // is checked as well as its start.
        EXPECT_TRUE(f.remediation->sql.ends_with("\nROLLBACK;"));
        EXPECT_FALSE(f.remediation->can_apply);
        EXPECT_EQ(f.summary.find("EXPLAIN cannot"), std::string::npos);
        break;
      case refused:
        // A refused statement still gets its finding; only the remediation is missing, and the
        // summary says why.
        EXPECT_EQ(f.remediation, std::nullopt);
        EXPECT_TRUE(f.summary.ends_with(
            " EXPLAIN cannot take a utility statement such as this one, so no plan is offered: look at why it runs "
            "this often or for this long."));
        break;
    }
    if (c.kind == reads) {
      ASSERT_TRUE(f.remediation.has_value());
      EXPECT_EQ(f.remediation->sql.find("BEGIN;"), std::string::npos);
      EXPECT_TRUE(f.remediation->sql.starts_with(kHead));
    }
  }
  // The whole wrapped text for the statement that deleted once a value was filled in.
  const auto found = of_rule(run(Engine::postgres, {stmt("DELETE FROM rental WHERE rental_id = $1")}), "SLOW_QUERY");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].remediation->sql,
            "-- Get the plan for this statement with real values substituted\n"
            "-- for the $1 placeholders:\n"
            "-- EXPLAIN ANALYZE runs the statement and this one changes data, so ROLLBACK undoes it:\n"
            "BEGIN;\n"
            "EXPLAIN (ANALYZE, BUFFERS) DELETE FROM rental WHERE rental_id = $1;\n"
            "ROLLBACK;");
}

// ---- HIGH_READ_AMPLIFICATION ----------------------------------------------------

TEST(ReadAmplification, Qualification) {
  // To be reported, a statement needs at least 100000 pages read, at least one call and one row,
  // and a ratio of 100 or more; from 1000 the severity is high. 100000 pages over 1001 rows give
  // 99.9 and fall just short. GROUP BY or an aggregate before the first FROM rules a statement
  // out, since few rows are expected there, but an aggregate in a later subquery does not.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> reads;
    std::int64_t rows;
    std::int64_t calls;
    std::optional<Severity> severity;
    std::string title;
  } const cases[] = {
      {"below the read floor", "select a from t", 99999, 1, 1, std::nullopt, ""},
      {"no reads", "select a from t", std::nullopt, 1, 1, std::nullopt, ""},
      {"100 per row", "select a from t", 100000, 1000, 1, Severity::medium,
       "100 pages read per row returned: select a from t"},
      {"1000 per row", "select a from t", 100000, 100, 1, Severity::high,
       "1000 pages read per row returned: select a from t"},
      {"below 100 per row", "select a from t", 100000, 1001, 1, std::nullopt, ""},
      {"no rows", "select a from t", 100000, 0, 1, std::nullopt, ""},
      {"negative rows", "select a from t", 100000, -1, 1, std::nullopt, ""},
      {"no calls", "select a from t", 100000, 1, 0, std::nullopt, ""},
      {"group by", "select a from t group by a", 100000, 1, 1, std::nullopt, ""},
      {"count before from", "SELECT COUNT(*) FROM t", 100000, 1, 1, std::nullopt, ""},
      {"string_agg before from", "select string_agg(a, ',') from t", 100000, 1, 1, std::nullopt, ""},
      {"aggregate with no from", "select max(1)", 100000, 1, 1, std::nullopt, ""},
      {"count after from", "select a from t where b in (select count(*) from u)", 100000, 1, 1, Severity::high,
       "100000 pages read per row returned: select a from t where b in (select count(*) from u)"},
      {"title rounds half away, summary to even", "select a from t", 201000, 2000, 1, Severity::medium,
       "101 pages read per row returned: select a from t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Statement s = stmt(c.text);
    s.logical_reads = c.reads;
    s.rows_returned = c.rows;
    s.calls = c.calls;
    const auto found = of_rule(run(Engine::postgres, {s}), "HIGH_READ_AMPLIFICATION");
    // No severity in the case means that no finding is expected, and the remaining checks would
    // have nothing to index.
    if (!c.severity) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, *c.severity);
    EXPECT_EQ(found[0].title, c.title);
    // The weight is the number of pages read, not the ratio. Dereferencing reads is fine here
    // because the cases with a severity all set it.
    EXPECT_EQ(found[0].weight, static_cast<double>(*c.reads));
  }
}

TEST(ReadAmplification, SummaryAndEvidenceRoundToEven) {
  Statement s = stmt("select a from t");
  // 201000 / 2000 is exactly 100.5. Summary and evidence round the half to the even number and
  // print 100, whereas the title of the same finding would print 101.
  s.logical_reads = 201000;
  s.rows_returned = 2000;
  s.calls = 7;
  const auto found = of_rule(run(Engine::sql_server, {s}), "HIGH_READ_AMPLIFICATION");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].summary,
            "This statement has read 201000 pages in total to return 2000 rows across 7 executions — roughly 100 "
            "pages per row delivered.");
  EXPECT_EQ(found[0].evidence, (std::vector<Evidence>{{"Pages read", "201000"},
                                                      {"Rows returned", "2000"},
                                                      {"Pages per row", "100"},
                                                      {"Executions", "7"},
                                                      {"Statement", "select a from t"}}));
  EXPECT_EQ(found[0].remediation, std::nullopt);
}

TEST(ReadAmplification, RatioBeyondTheIntegerRangeIsPrintedWhole) {
  Statement s = stmt("select a from t");
  // As a double, 9223372036854775807 becomes 9223372036854775808, one more than the type can hold.
  // Converting the ratio back to a 64-bit integer before printing would overflow, so the digits
  // must come from the floating value.
  s.logical_reads = std::numeric_limits<std::int64_t>::max();
  s.rows_returned = 1;
  const auto found = of_rule(run(Engine::postgres, {s}), "HIGH_READ_AMPLIFICATION");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, "9223372036854775808 pages read per row returned: select a from t");
  EXPECT_EQ(evidence(found[0], "Pages per row"), "9223372036854775808");
}

TEST(ReadAmplification, StopsAfterFiveFindingsOverAllStatements) {
  std::vector<Statement> statements;
  // Statements 24 to 29 qualify, six in all, and the limit of five findings cuts off the last one.
  // Unlike the ten or twenty statements examined elsewhere, this limit counts findings, so the 24
  // unqualified ones do not use it up.
  for (int i = 0; i < 30; ++i) {
    Statement s = stmt("select a from t" + std::to_string(i));
    // The first 24 do not qualify: the walk is not limited to the head of the list.
    s.logical_reads = i < 24 ? 10 : 100000;
    statements.push_back(s);
  }
  const auto found = of_rule(run(Engine::postgres, statements), "HIGH_READ_AMPLIFICATION");
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(evidence(found.front(), "Statement"), "select a from t24");
  EXPECT_EQ(evidence(found.back(), "Statement"), "select a from t28");
}

// ---- QUERY_SPILLS_TO_DISK ---------------------------------------------------------

TEST(Spills, Thresholds) {
  // The lower limit is inclusive at 1048576 bytes, or 1 MiB, while high severity starts only above
  // 1 GiB. The last two cases differ by a single byte and print the same "1.0 GB", so only the
  // severity tells them apart.
  struct Case {
    std::int64_t bytes;
    std::optional<Severity> severity;
    const char* text;
  } const cases[] = {
      {1048575, std::nullopt, ""},
      {1048576, Severity::medium, "1.0 MB"},
      {1073741824, Severity::medium, "1.0 GB"},
      {1073741825, Severity::high, "1.0 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Statement s = stmt("update t set a = 1");
    s.temp_bytes = c.bytes;
    s.calls = 3;
    const auto found = of_rule(run(Engine::postgres, {s}), "QUERY_SPILLS_TO_DISK");
    if (!c.severity) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, *c.severity);
    // The weight is the number of bytes written, which puts larger spills ahead when findings are
    // compared by weight.
    EXPECT_EQ(found[0].weight, static_cast<double>(c.bytes));
    EXPECT_EQ(found[0].summary, std::string("This statement has written ") + c.text +
                                    " to temporary files across 3 executions, which means its sort or hash did not "
                                    "fit in the memory it was allowed.");
    EXPECT_EQ(evidence(found[0], "Written to temporary files"), c.text);
  }
}

TEST(Spills, CaveatOnlyWithAWorkMemSetting) {
  Statement s = stmt("update t set a = 1");
  s.temp_bytes = 1 << 21;
  // The setting's name has to match exactly: neither a capital letter nor a trailing blank is
  // accepted. When it is listed twice, the first value counts, here 4096 and not 8192.
  struct Case {
    std::vector<Setting> settings;
    std::vector<std::string> caveats;
  } const cases[] = {
      {{}, {}},
      {{{.name = "Work_mem", .value = "4096"}, {.name = "work_mem ", .value = "1"}}, {}},
      {{{.name = "shared_buffers", .value = "1"}, {.name = "work_mem", .value = "4096"},
        {.name = "work_mem", .value = "8192"}},
       {"work_mem is currently 4096 kB per sort. Raising it server-wide multiplies by the number of concurrent "
        "sorts, not by the number of connections — a query with three sort nodes can use three times this on its "
        "own."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.size());
    const auto found = of_rule(run(Engine::postgres, {s}, 0, {}, c.settings), "QUERY_SPILLS_TO_DISK");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].remediation->caveats, c.caveats);
  }
}

TEST(Spills, OnlyTheFirstTwentyAreExamined) {
  std::vector<Statement> statements;
  // All 21 statements spill enough to be reported, so a count of 20 shows the limit on statements
  // examined, ending with t19.
  for (int i = 0; i < 21; ++i) {
    Statement s = stmt("update t" + std::to_string(i) + " set a = 1");
    s.temp_bytes = 1 << 21;
    statements.push_back(s);
  }
  const auto found = of_rule(run(Engine::sql_server, statements), "QUERY_SPILLS_TO_DISK");
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(evidence(found.back(), "Statement"), "update t19 set a = 1");
}

// ---- MSSQL.PLAN_MISSING_INDEX --------------------------------------------------------

std::string missing_index_plan(std::string impact, std::string schema = "[dbo]", std::string table = "[Orders]") {
  // The arguments go into the attributes without escaping, so a quote, an ampersand or a less-than
  // sign in them would change or break the XML. Brackets need no escaping, and callers pass them
  // as part of the names.
  return R"(<ShowPlanXML><MissingIndexes><MissingIndexGroup Impact=")" + impact +
         R"("><MissingIndex Database="[shop]" Schema=")" + schema + R"(" Table=")" + table +
         R"("/></MissingIndexGroup></MissingIndexes></ShowPlanXML>)";
}

// Stands in for a finding of the indexing family, with just the rule and the object set, the two
// things the plan rule compares.
Finding earlier_missing_index(std::string object) {
  Finding f{.rule_id = "MSSQL.MISSING_INDEX"};
  f.object = std::move(object);
  return f;
}

TEST(PlanMissingIndex, ImpactThresholds) {
  // 30 and 90 both belong to the higher level. 89.99 is printed as 90% but stays medium, because
  // the severity is decided on the unrounded impact.
  struct Case {
    const char* impact;
    std::optional<Severity> severity;
    std::string title;
  } const cases[] = {
      {"29.9", std::nullopt, ""},
      {"30", Severity::medium, "[dbo].[Orders] needs an index worth about 30% to: select a from dbo.Orders"},
      {"89.99", Severity::medium, "[dbo].[Orders] needs an index worth about 90% to: select a from dbo.Orders"},
      {"90", Severity::high, "[dbo].[Orders] needs an index worth about 90% to: select a from dbo.Orders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impact);
    const auto found = of_rule(
        run(Engine::sql_server, {with_plan("select a from dbo.Orders", 2000.0, 4, missing_index_plan(c.impact))}),
        "MSSQL.PLAN_MISSING_INDEX");
    if (!c.severity) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, *c.severity);
    EXPECT_EQ(found[0].title, c.title);
    EXPECT_EQ(found[0].object, "[dbo].[Orders]");
    EXPECT_EQ(found[0].category, Category::indexing);
  }
}

TEST(PlanMissingIndex, FindingWithoutTable) {
  // The group names no table, so the finding has no object and its title turns to the general
  // wording.
  const std::string plan = R"(<a><MissingIndexGroup Impact="45.5"/></a>)";
  // Long enough to be shortened in the title, which keeps 59 characters and an ellipsis; the
  // evidence still shows the whole text.
  const std::string text = "select a, b, c, d from dbo.Orders o join dbo.Lines l on l.order_id = o.id where x = 1";
  const auto found = of_rule(run(Engine::sql_server, {with_plan(text, 2000.0, 4, plan)}), "MSSQL.PLAN_MISSING_INDEX");
  ASSERT_EQ(found.size(), 1u);
  const Finding& f = found[0];
  EXPECT_EQ(f.title, "An index worth about 46% is missing for: select a, b, c, d from dbo.Orders o join dbo.Lines l on l.o…");
  EXPECT_EQ(f.object, std::nullopt);
  // The weight is the time the index might save, 45.5% of 2000 ms, or 910. The percentage enters
  // it unrounded although the text says 46%.
  EXPECT_EQ(f.weight, 2000.0 * 45.5 / 100.0);
  EXPECT_EQ(f.summary,
            "The execution plan for this statement carries a missing-index request the optimiser estimates would "
            "make it 46% cheaper.");
  EXPECT_EQ(f.evidence, (std::vector<Evidence>{{"Estimated improvement", "46%"},
                                               {"Executions", "4"},
                                               {"Total time", "2.0 s"},
                                               {"Statement", text}}));
  EXPECT_EQ(f.remediation, std::nullopt);
}

TEST(PlanMissingIndex, SkippedWhenTheIndexingFamilyReportedTheTable) {
  // The plan's names lose their brackets and "]]" becomes "]" before they are joined, so [dbo] and
  // [x]]y] give dbo.x]y. That text is compared exactly and with case against the object of an
  // earlier MSSQL.MISSING_INDEX finding. The earlier object is taken as it is, which is why a
  // bracketed one does not match.
  struct Case {
    const char* name;
    std::string schema;
    std::string table;
    std::vector<Finding> earlier;
    bool fires;
  } const cases[] = {
      {"same table", "[dbo]", "[Orders]", {earlier_missing_index("dbo.Orders")}, false},
      {"other table", "[dbo]", "[Orders]", {earlier_missing_index("dbo.Lines")}, true},
      {"bracketed object", "[dbo]", "[Orders]", {earlier_missing_index("[dbo].[Orders]")}, true},
      {"other rule with the table", "[dbo]", "[Orders]",
       {Finding{.rule_id = "FOREIGN_KEY_NOT_INDEXED", .object = "dbo.Orders"}}, true},
      {"case differs", "[dbo]", "[Orders]", {earlier_missing_index("dbo.orders")}, true},
      {"dotted table name", "[dbo]", "[a.b]", {earlier_missing_index("dbo.a.b")}, false},
      {"doubled bracket inside a name", "[dbo]", "[x]]y]", {earlier_missing_index("dbo.x]y")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result also holds the earlier findings, so the count below is taken for the plan rule
    // alone.
    const auto all = run(Engine::sql_server,
                         {with_plan("select 1", 10.0, 1, missing_index_plan("50", c.schema, c.table))}, 0, c.earlier);
    EXPECT_EQ(of_rule(all, "MSSQL.PLAN_MISSING_INDEX").size(), c.fires ? 1u : 0u);
  }
}

// ---- MSSQL.IMPLICIT_CONVERSION --------------------------------------------------------

std::string convert_plan(std::vector<std::string> expressions) {
  // Writes one warning element per expression, in order and without escaping. An empty string
  // still produces an element with an empty Expression, which one of the folding cases relies on.
  std::string plan = "<ShowPlanXML><Warnings>";
  for (const std::string& e : expressions) plan += R"(<PlanAffectingConvert ConvertIssue="Seek Plan" Expression=")" + e + R"("/>)";
  return plan + "</Warnings></ShowPlanXML>";
}

const std::string kEmail = "CONVERT_IMPLICIT(nvarchar(50),[shop].[dbo].[Customers].[Email],0)=[p1]";

TEST(ConversionKey, Derivation) {
  // The key is made of the last two names in the bracketed chain, so database and schema drop out.
  // One name alone gives no key, and the names after the equals sign are not used in its place. An
  // empty name between brackets is kept, as in "a.", while a name without its closing bracket is
  // ignored.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"CONVERT_IMPLICIT(nvarchar(50),[shop].[dbo].[Customers].[Email],0)=[p1]", "Customers.Email"},
      {"CONVERT_IMPLICIT(int,[t].[c],0)", "t.c"},
      {"CONVERT_IMPLICIT(int,[c],0)=[p1].[p2]", std::nullopt},
      {"[a].[]", "a."},
      {"[a].[b].[c", "a.b"},
      {"no brackets", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [expression, key] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(conversion_key(expression), key);
  }
}

TEST(ImplicitConversion, GroupsStatementsByColumn) {
  // The texts differ but the converted column is the same, so the two must merge into one finding.
  std::vector<Statement> two = {with_plan("select 1 where email = @p1", 100.0, 3, convert_plan({kEmail})),
                                with_plan("select 2 where email = @p1", 50.5, 4, convert_plan({kEmail}))};
  const auto found = of_rule(run(Engine::sql_server, two), "MSSQL.IMPLICIT_CONVERSION");
  ASSERT_EQ(found.size(), 1u);
  const Finding& f = found[0];
  EXPECT_EQ(f.object, "Customers.Email");
  EXPECT_EQ(f.title, "A type mismatch on Customers.Email is stopping queries from using an index");
  EXPECT_EQ(f.severity, Severity::high);
  EXPECT_EQ(f.category, Category::schema);
  // The times are added up, 100 + 50.5 = 150.5. The weight keeps the half that the evidence drops
  // when it prints "150 ms"; the executions add up to 3 + 4 = 7.
  EXPECT_EQ(f.weight, 150.5);
  EXPECT_EQ(f.summary,
            "SQL Server had to convert Customers.Email before it could compare it, across 7 executions, and recorded "
            "that the conversion changed the plan it could choose. Where that happens, an index on the column cannot "
            "be used for a seek.");
  EXPECT_EQ(f.evidence, (std::vector<Evidence>{{"Executions", "7"},
                                               {"Total time", "150 ms"},
                                               {"Conversion", kEmail},
                                               {"Affected statement 1", "select 1 where email = @p1"},
                                               {"Affected statement 2", "select 2 where email = @p1"}}));
  ASSERT_TRUE(f.remediation.has_value());
  EXPECT_EQ(f.remediation->caveats.size(), 1u);
}

TEST(ImplicitConversion, FoldingCases) {
  // Four statements of 2 calls add up to 8 executions, but only three are listed as affected. An
  // expression that occurs twice in one plan counts twice, giving 4 executions and two entries for
  // the same statement.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> plans;  // one statement per plan, 10 ms and 2 calls each
    std::size_t groups;
    std::int64_t executions;
    std::size_t affected;
  } const cases[] = {
      {"four statements list three", {{kEmail}, {kEmail}, {kEmail}, {kEmail}}, 1, 8, 3},
      {"same expression twice in one plan", {{kEmail, kEmail}}, 1, 4, 2},
      {"single bracketed name ignored", {{"CONVERT_IMPLICIT(int,[c],0)=[p1]"}}, 0, 0, 0},
      {"empty expression ignored", {{""}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Statement> statements;
    for (const auto& plan : c.plans) statements.push_back(with_plan("select 1", 10.0, 2, convert_plan(plan)));
    const auto found = of_rule(run(Engine::sql_server, statements), "MSSQL.IMPLICIT_CONVERSION");
    ASSERT_EQ(found.size(), c.groups);
    // Without a group there is no found[0] to look at.
    if (c.groups == 0) continue;
    EXPECT_EQ(evidence(found[0], "Executions"), std::to_string(c.executions));
    std::size_t affected = 0;
    // Counts the entries by the start of their label, since a number follows it.
    for (const Evidence& e : found[0].evidence) affected += e.label.starts_with("Affected statement ") ? 1 : 0;
    EXPECT_EQ(affected, c.affected);
  }
}

TEST(ImplicitConversion, GroupsComeInFirstSeenOrder) {
  std::vector<Statement> statements;
  // The names are in no sorted order, so output sorted by name or taken from a hash table would be
  // noticed.
  const char* const columns[] = {"Zeta", "Alpha", "Mid", "Beta", "Omega", "Gamma", "Delta", "Kappa"};
  for (const char* column : columns) {
    const std::string e = std::string("CONVERT_IMPLICIT(nvarchar(9),[dbo].[T].[") + column + "],0)=[p1]";
    statements.push_back(with_plan("select 1", 10.0, 1, convert_plan({e})));
  }
  // The statement order of the plans decides, run after run.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A fresh run each time, so that an order which changes between runs in one process would show
    // up as well.
    const auto found = of_rule(run(Engine::sql_server, statements), "MSSQL.IMPLICIT_CONVERSION");
    ASSERT_EQ(found.size(), std::size(columns));
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].object, std::string("T.") + columns[i]);
  }
}

TEST(PlanRules, ConversionsComeAfterTheWalkAndPlansAreReadPastTheTenth) {
  std::vector<Statement> statements;
  // A time of 0.0 keeps SLOW_QUERY silent, leaving just the plan findings in the list.
  for (int i = 0; i < 12; ++i) statements.push_back(stmt("update t" + std::to_string(i) + " set a = 1", 0.0));
  statements[11].plan = convert_plan({kEmail});
  // The first plan holds two root elements in a row and the reader goes on into the second. Its
  // conversion and the one in the twelfth statement concern the same column, so together they make
  // one finding, placed after those of the walk.
  statements[0].plan = missing_index_plan("50") + convert_plan({kEmail});
  EXPECT_EQ(rule_ids(run(Engine::sql_server, statements)),
            (std::vector<std::string>{"MSSQL.PLAN_MISSING_INDEX", "MSSQL.IMPLICIT_CONVERSION"}));
}

TEST(PlanRules, NotRunOnPostgres) {
  // With no time recorded and the NOLOCK rule limited to SQL Server, an empty result shows that
  // the plan was ignored on Postgres.
  Statement s = with_plan("select 1 with (nolock)", 0.0, 1, missing_index_plan("95") + convert_plan({kEmail}));
  EXPECT_TRUE(run(Engine::postgres, {s}).empty());
}

// ---- Text rules --------------------------------------------------------------------------

TEST(NonSargable, WhereClauseFunctions) {
  // Only the text between " where " and the next clause, such as ORDER BY, GROUP BY or LIMIT, is
  // searched. The word needs a blank on both sides, so a line break before it hides the clause. A
  // pattern also matches at the end of a longer name: weekday( counts as day and try_convert( as
  // convert. In extract(year from d), year has no parenthesis after it and is not reported.
  struct Case {
    std::string text;
    std::vector<std::string> patterns;
  } const cases[] = {
      {"select a from t WHERE year(created_at) = 2026 ORDER BY id", {"year"}},
      {"select a from t where lower(a) = 'x' and upper(b) = 'y'", {"upper", "lower"}},
      {"select a from t where weekday(d) = 1 and try_convert(int, b) = 2", {"day", "convert"}},
      {"select a from t where lower(a) = 'x' or lower(b) = 'y'", {"lower"}},
      {"select a from t where a = 1 order by upper(b)", {}},
      {"select a from t where a = 1 group by b having max(year(c)) > 1", {}},
      {"select a from t\nwhere year(created_at) = 2026", {}},
      {"select year(a) from t", {}},
      {"select a from t where date_trunc('day', d) = $1 limit 5", {"date_trunc"}},
      {"select a from t where extract(year from d) = 1", {"extract"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> patterns;
    // One statement can give several findings, one per pattern, so they are gathered in order and
    // compared as a list.
    for (const Finding& f : of_rule(run(Engine::postgres, {stmt(c.text)}), "NON_SARGABLE_PREDICATE")) {
      EXPECT_EQ(f.title, "A filter wraps a column in " + *evidence(f, "Pattern") + ", so no index can be used");
      patterns.push_back(*evidence(f, "Pattern"));
    }
    EXPECT_EQ(patterns, c.patterns);
  }
}

TEST(NonSargable, SeverityFollowsShare) {
  // The step to medium is at a share of 5%, inclusive. With a total of zero the finding still
  // appears, at low severity, unlike SLOW_QUERY, which then reports nothing.
  struct Case {
    double head_ms;
    double rest_ms;
    Severity severity;
  } const cases[] = {{50.0, 950.0, Severity::medium}, {49.0, 951.0, Severity::low}, {0.0, 0.0, Severity::low}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head_ms);
    const auto found = of_rule(run(Engine::postgres, padded(stmt("select a from t where year(d) = 1", c.head_ms),
                                                           c.rest_ms)),
                               "NON_SARGABLE_PREDICATE");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, c.severity);
    EXPECT_EQ(found[0].weight, c.head_ms);
  }
}

TEST(WrappingFunctions, ReportsEachPatternOnceInTableOrder) {
  // The order comes from the function's own table and not from the text, where extract stands
  // first here; year occurs twice and is returned once.
  EXPECT_EQ(collect_wrapping_functions("extract(x) and year(a) and year(b) and coalesce(c) and cast(d)"),
            (std::vector<std::string_view>{"year", "cast", "coalesce", "extract"}));
  // The parenthesis must follow the name directly, so a blank between them prevents the match.
  EXPECT_TRUE(collect_wrapping_functions("year (a) = 1").empty());
}

TEST(LeadingWildcard, Patterns) {
  // Exactly one blank may stand between LIKE and the pattern, so the last case with two is not
  // reported. An N prefix and an opening parenthesis are accepted. Two leading wildcards in one
  // statement still give a single finding.
  const std::pair<const char*, bool> cases[] = {
      {"select a from t where n LIKE '%x%'", true},
      {"select a from t where n like N'%x'", true},
      {"select a from t where n like ('%' + @p)", true},
      {"select a from t where n like 'x%' and m like '%y' and o like '%z'", true},
      {"select a from t where n like 'x%'", false},
      {"select a from t where n like  '%x'", false},
  };
  for (const auto& [text, fires] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(of_rule(run(Engine::postgres, {stmt(text)}), "LEADING_WILDCARD_LIKE").size(), fires ? 1u : 0u);
  }
}

TEST(LeadingWildcard, RemediationPerEngine) {
  const Statement s = stmt("select a from t where n like '%x'");
  auto found = of_rule(run(Engine::postgres, {s}), "LEADING_WILDCARD_LIKE");
  ASSERT_EQ(found.size(), 1u);
  // Each line is an SQL comment and the names are placeholders, so pasting the advice as it stands
  // executes nothing.
  EXPECT_EQ(found[0].remediation->sql,
            "-- pg_trgm indexes substring matches:\n"
            "-- CREATE EXTENSION IF NOT EXISTS pg_trgm;\n"
            "-- CREATE INDEX CONCURRENTLY <name> ON <table> USING gin (<column> gin_trgm_ops);");
  found = of_rule(run(Engine::sql_server, {s}), "LEADING_WILDCARD_LIKE");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].remediation->sql,
            "-- Full-text search handles substring matching:\n"
            "-- CREATE FULLTEXT INDEX ON <table>(<column>) KEY INDEX <pk_index>;\n"
            "-- then use CONTAINS(...) instead of LIKE '%…%'.");
  EXPECT_EQ(found[0].evidence, (std::vector<Evidence>{{"Executions", "1"}, {"Statement", s.text}}));
}

TEST(SelectStar, FormsAndShare) {
  // The share has to reach 2%, so 20 of 1000 ms reports and 19.9 does not. Between SELECT or
  // DISTINCT and the star just one blank or one line feed is accepted; two blanks or a carriage
  // return with a line feed are not. A total of zero gives no finding.
  struct Case {
    std::string text;
    double head_ms;
    double rest_ms;
    bool fires;
  } const cases[] = {
      {"SELECT * FROM t", 20.0, 980.0, true},
      {"SELECT * FROM t", 19.9, 980.1, false},
      {"SELECT  * FROM t", 20.0, 980.0, false},
      {"select\n* from t", 20.0, 980.0, true},
      {"select\r\n* from t", 20.0, 980.0, false},
      {"Select Distinct * from t", 20.0, 980.0, true},
      {"select count(*) from t", 20.0, 980.0, false},
      {"SELECT * FROM t", 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.head_ms));
    const auto found = of_rule(run(Engine::postgres, padded(stmt(c.text, c.head_ms), c.rest_ms)), "SELECT_STAR");
    ASSERT_EQ(found.size(), c.fires ? 1u : 0u);
    if (c.fires) {
      // The weight is a tenth of the statement's time, 2 for 20 ms. A tenth has no exact binary
      // form, so the comparison allows for rounding.
      EXPECT_DOUBLE_EQ(found[0].weight, c.head_ms * 0.1);
    }
  }
}

TEST(Nolock, SqlServerOnlyAndAnywhereInTheText) {
  // The rule looks for the letters "nolock" anywhere, so a table called t_nolocked is reported
  // too. READUNCOMMITTED is not, since only that one word is searched for.
  const std::pair<const char*, bool> cases[] = {
      {"select a from t with (NOLOCK)", true},
      {"select a from t_nolocked", true},
      {"select a from t with (readuncommitted)", false},
  };
  for (const auto& [text, fires] : cases) {
    SCOPED_TRACE(text);
    const auto found = of_rule(run(Engine::sql_server, {stmt(text)}), "MSSQL.NOLOCK_HINT");
    ASSERT_EQ(found.size(), fires ? 1u : 0u);
    if (fires) {
      EXPECT_EQ(found[0].weight, 1.0);
      EXPECT_EQ(found[0].category, Category::concurrency);
      EXPECT_EQ(found[0].evidence, (std::vector<Evidence>{{"Statement", text}}));
    }
    // The same text under the other engine must give nothing, whichever way the SQL Server check
    // went.
    EXPECT_TRUE(of_rule(run(Engine::postgres, {stmt(text)}), "MSSQL.NOLOCK_HINT").empty());
  }
}

TEST(TextRules, OnlyTheFirstTwentyAreExamined) {
  std::vector<Statement> statements;
  // Each statement carries the hint, so the count of 20 comes from the limit alone and the last
  // one reported is t19.
  for (int i = 0; i < 21; ++i) statements.push_back(stmt("select a from t" + std::to_string(i) + " with (nolock)"));
  const auto found = of_rule(run(Engine::sql_server, statements), "MSSQL.NOLOCK_HINT");
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(evidence(found.back(), "Statement"), "select a from t19 with (nolock)");
}

// The total time of 0.0 keeps SLOW_QUERY out, so an empty list means that no text rule matched
// either.
TEST(TextRules, LowerCasingTouchesOnlyAsciiLetters) {
  // The Kelvin sign lowers to an ASCII "k" under Unicode rules; here it stays, so no "nolock".
  EXPECT_TRUE(run(Engine::sql_server, {stmt("select a from t with (NOLOC\xE2\x84\xAA)", 0.0)}).empty());
}

}  // namespace
}  // namespace td
