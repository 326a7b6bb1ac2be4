/*
 * Fixes the path from loose findings to a finished result: a base id is derived from four parts of
 * a finding, finish_findings sorts the list, gives out ids and counts severities, and
 * analyse_snapshot delivers such a result for a whole snapshot. The expected ids are literal
 * values, so a change to how an id is built fails here even if it is consistent with itself.
 * Suffixes on repeated ids follow the sorted order, so sorting has to come before numbering.
 */
#include "rules/analyse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "rules/text.h"

namespace td {
namespace {

Finding make(std::string rule_id, Severity severity, double weight, std::string title = "T") {
  Finding f = new_finding_owned_title(rule_id, std::move(title));
  f.severity = severity;
  f.weight = weight;
  return f;
}

Finding with_statement(std::string title, std::string statement) {
  Finding f = new_finding_owned_title("SLOW_QUERY", std::move(title));
  add_evidence(f, "Statement", std::move(statement));
  return f;
}

std::vector<std::string> rule_ids(const AnalysisResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.rule_id);
  return out;
}

TEST(FindingId, WorkedVectors) {
  struct Case {
    std::string rule_id;
    std::optional<std::string> object;
    std::string title;
    std::vector<Evidence> evidence;
    std::string_view expected;
  };
  // Rows that share an expected id show what is folded together: an empty object and none, digits
  // in the title, and runs of whitespace in the statement, including U+00A0 and U+3000. Slow query
  // 7 and Slow query 3 thus meet at 30af7618b60c4a3d. Just the first Statement entry counts, and a
  // blank one acts as if there were none. U+001F is not folded as whitespace, so the last two
  // statements differ.
  const Case cases[] = {
      {"MSSQL.AUTO_SHRINK_ON", std::nullopt, "Auto-shrink is on", {}, "a62a9dfc275278fe"},
      {"MSSQL.AUTO_SHRINK_ON", "", "Auto-shrink is on", {}, "a62a9dfc275278fe"},
      {"MSSQL.COST_THRESHOLD_DEFAULT", std::nullopt, "The parallelism cost threshold is still 5", {},
       "f0dd740f4250c514"},
      {"MSSQL.COST_THRESHOLD_DEFAULT", std::nullopt, "The parallelism cost threshold is still 9", {},
       "f0dd740f4250c514"},
      {"UNUSED_INDEX", "dbo.Orders.IX_a", "Unused index", {}, "0eeb2cebecd9684b"},
      {"SLOW_QUERY", std::nullopt, "Slow query 7", {{"Statement", "SELECT * FROM t"}}, "30af7618b60c4a3d"},
      {"SLOW_QUERY", std::nullopt, "Slow query 3",
       {{"Executions", "5"}, {"Statement", "\n  SELECT\t*  FROM\r\n t "}, {"Statement", "other"}},
       "30af7618b60c4a3d"},
      {"SLOW_QUERY", std::nullopt, "Slow query 1", {{"Statement", "SELECT\u00a0*\u3000FROM t"}}, "30af7618b60c4a3d"},
      // A label that differs in case or only starts with the word is not the statement.
      {"SLOW_QUERY", std::nullopt, "Slow query 1", {{"statement", "SELECT * FROM t"}}, "2c8d105cdcf5f607"},
      {"SLOW_QUERY", std::nullopt, "Slow query 1", {{"Statements", "SELECT * FROM t"}}, "2c8d105cdcf5f607"},
      {"SLOW_QUERY", std::nullopt, "Slow query 1", {{"Statement", " \t\u2003"}}, "2c8d105cdcf5f607"},
      {"X", std::nullopt, "T", {{"Statement", "a\x1f b"}}, "b18c94c9011cd0fb"},
      {"X", std::nullopt, "T", {{"Statement", "a b"}}, "73cf6813ea82f786"},
      // Arabic-Indic three is not an ASCII digit.
      {"X", std::nullopt, "Title \u0663", {}, "3f2a963cf3cf6ded"},
      {"X", std::nullopt, "Title 3", {}, "25ce5038051ba9be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Finding f = new_finding(c.rule_id, c.title);
    f.object = c.object;
    f.evidence = c.evidence;
    EXPECT_EQ(finding_base_id(f), c.expected);
  }
}

TEST(FindingId, IgnoresEverythingButItsFourParts) {
  Finding a = with_statement("Slow query", "SELECT 1");
  Finding b = a;
  b.severity = Severity::critical;
  b.weight = 99;
  b.confidence = Confidence::low;
  b.category = Category::schema;
  b.summary = "other";
  b.explanation = "other";
  b.evidence.push_back({"Executions", "10"});
  b.remediation = Remediation{.sql = "SELECT 2;"};
  EXPECT_EQ(finding_base_id(a), finding_base_id(b));
  // Letter case in the statement is kept, so these two get different ids.
  EXPECT_NE(finding_base_id(a), finding_base_id(with_statement("Slow query", "select 1")));
}

TEST(MaskDigits, ReplacesOnlyAsciiDigits) {
  // Each digit becomes one #, so the length of a number survives: 123 gives ### and not a single
  // #.
  EXPECT_EQ(mask_digits("v0.9 and 123 \u0663\uff11"), "v#.# and ### \u0663\uff11");
}

TEST(FinishFindings, EmptyListGivesEmptyResult) {
  EXPECT_EQ(finish_findings({}), AnalysisResult{});
}

TEST(FinishFindings, OrdersBySeverityThenWeightThenRuleId) {
  struct Case {
    std::string name;
    std::vector<Finding> pushed;
    std::vector<std::string> expected;
  };
  const double nan = std::nan("");
  // The byte case guards against signed char: 0xc3 is 195 unsigned and follows z at 122, but as a
  // signed value it would be -61 and come first. In the NaN case 7 does not beat NaN; the weights
  // count as equal and A wins by rule id.
  const Case cases[] = {
      {"severity before weight",
       {make("B", Severity::high, 1000), make("A", Severity::critical, 0)},
       {"A", "B"}},
      {"larger weight first",
       {make("A", Severity::medium, 1), make("B", Severity::medium, 2)},
       {"B", "A"}},
      {"rule id byte order on equal weight",
       {make("MSSQL.AUTO_UPDATE_STATS_OFF", Severity::high, 5), make("MSSQL.AUTO_SHRINK_ON", Severity::high, 5)},
       {"MSSQL.AUTO_SHRINK_ON", "MSSQL.AUTO_UPDATE_STATS_OFF"}},
      {"a prefix sorts first",
       {make("RULE_X", Severity::low, 1), make("RULE", Severity::low, 1)},
       {"RULE", "RULE_X"}},
      {"bytes compare unsigned",
       {make("\xc3\xa9", Severity::low, 1), make("z", Severity::low, 1)},
       {"z", "\xc3\xa9"}},
      {"NaN ties on weight and falls to rule id",
       {make("B", Severity::info, nan), make("A", Severity::info, 7)},
       {"A", "B"}},
      {"full ties keep push order",
       {make("R", Severity::low, 1, "first"), make("R", Severity::low, 1, "second")},
       {"R", "R"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_ids(finish_findings(c.pushed)), c.expected);
  }
  // Both rule ids are R, so the table cannot tell the two apart; the title shows that the one
  // pushed first stays first.
  const auto tied = finish_findings({make("R", Severity::low, 1, "first"), make("R", Severity::low, 1, "second")});
  EXPECT_EQ(tied.findings[0].title, "first");
}

// The three SELECT 1 findings differ just in title digits and spacing, so they share a base id.
// Weights 3, 2 and 1 put high, mid and low in that order, whatever the push order, and the ids run
// base, base-2, base-3. The first holder keeps the plain id and counting goes on from 2.
TEST(FinishFindings, RepeatedBaseIdsGetSuffixesInSortedOrder) {
  Finding low = with_statement("Slow query 1", "SELECT  1");
  low.weight = 1;
  Finding high = with_statement("Slow query 2", "SELECT 1");
  high.weight = 3;
  Finding mid = with_statement("Slow query 3", " SELECT 1 ");
  mid.weight = 2;
  Finding other = with_statement("Slow query", "SELECT 2");
  const auto result = finish_findings({low, other, high, mid});
  const std::string base = finding_base_id(high);
  ASSERT_EQ(result.findings.size(), 4u);
  EXPECT_EQ(result.findings[0].title, "Slow query 2");
  EXPECT_EQ(result.findings[0].id, base);
  EXPECT_EQ(result.findings[1].title, "Slow query 3");
  EXPECT_EQ(result.findings[1].id, base + "-2");
  EXPECT_EQ(result.findings[2].title, "Slow query 1");
  EXPECT_EQ(result.findings[2].id, base + "-3");
  EXPECT_EQ(result.findings[3].id, finding_base_id(other));
}

// A NaN weight ties with every number, so weights alone give no consistent order: NaN ties with 1
// and with 2, yet 1 and 2 differ. A sort that trusts its comparison could lose or repeat elements
// on such input, so the test mixes 67 NaN weights into 200 findings and looks for all of them
// afterwards.
TEST(FinishFindings, ManyNaNWeightsStillKeepEveryFinding) {
  std::vector<Finding> pushed;
  for (int i = 0; i < 200; ++i) {
    const double weight = i % 3 == 0 ? std::nan("") : static_cast<double>((i * 37) % 11);
    // Appended, not "R" + std::string: g++ 12 at -O3 misreads that as an overlapping copy.
    std::string rule = "R";
    rule += std::to_string(i % 7);
    std::string title = "T";
    title += std::to_string(i);
    pushed.push_back(make(rule, static_cast<Severity>(i % 5), weight, title));
  }
  const auto result = finish_findings(pushed);
  ASSERT_EQ(result.findings.size(), pushed.size());
  std::set<std::string> ids;
  for (std::size_t i = 0; i < result.findings.size(); ++i) {
    // mask_digits turns the titles into T#, T## or T###, so many findings share a base id and the
    // set reaches 200 only if the suffixes keep them apart.
    ids.insert(result.findings[i].id);
    if (i > 0) {
      // Severity is the one order checked, since NaN ties leave no clear weight order between
      // neighbours. It relies on critical having the lowest enum value.
      EXPECT_LE(result.findings[i - 1].severity, result.findings[i].severity);
    }
  }
  EXPECT_EQ(ids.size(), pushed.size());
  const auto& s = result.summary;
  EXPECT_EQ(s.critical + s.high + s.medium + s.low + s.info, pushed.size());
}

TEST(FinishFindings, SummaryCountsEverySeverity) {
  const auto result = finish_findings({make("A", Severity::info, 0), make("B", Severity::critical, 0),
                                       make("C", Severity::low, 0), make("D", Severity::info, 0),
                                       make("E", Severity::high, 0), make("F", Severity::medium, 0)});
  EXPECT_EQ(result.summary, (AnalysisSummary{.critical = 1, .high = 1, .medium = 1, .low = 1, .info = 2}));
}

TEST(StatsWindow, Boundaries) {
  struct Case {
    std::optional<double> hours;
    StatsWindow expected;
  };
  // Each limit belongs to the window it opens: 23.99 gives 0, 24 gives 1, 167.99 is still 1 and
  // 168 gives 2. Absent, NaN and negative hours fall to 0, so an unknown length is treated like
  // the shortest window.
  const Case cases[] = {
      {std::nullopt, 0},
      {std::nan(""), 0},
      {-1.0, 0},
      {23.99, 0},
      {24.0, 1},
      {167.99, 1},
      {168.0, 2},
      {std::numeric_limits<double>::infinity(), 2},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours ? std::to_string(*c.hours) : "absent");
    Snapshot s;
    s.server.stats_window_hours = c.hours;
    EXPECT_EQ(stats_window(s), c.expected);
  }
}

TEST(AnalyseSnapshot, EmptySnapshotGivesNothing) {
  EXPECT_EQ(analyse_snapshot(Snapshot{}, UtcTime{}), AnalysisResult{});
  EXPECT_EQ(analyse_snapshot(Snapshot{.engine = Engine::postgres}), AnalysisResult{});
}

TEST(AnalyseSnapshot, OrdersTheSqlServerConfigurationFindings) {
  Snapshot s{.engine = Engine::sql_server,
             .server = {.version = "16.0", .major_version = 16},
             .settings = {{.name = "query_store", .value = "OFF"},
                          {.name = "auto_update_statistics", .value = "false"},
                          {.name = "auto_shrink", .value = "true"},
                          {.name = "cost threshold for parallelism", .value = "5"}}};
  // Auto-shrink leads the two high findings because its weight is 60 against 50; then come medium
  // and low. No base id repeats, so the ids carry no suffix and equal the worked vectors for the
  // same rules.
  const auto result = analyse_snapshot(s, UtcTime{});
  EXPECT_EQ(rule_ids(result), (std::vector<std::string>{"MSSQL.AUTO_SHRINK_ON", "MSSQL.AUTO_UPDATE_STATS_OFF",
                                                        "MSSQL.QUERY_STORE_OFF", "MSSQL.COST_THRESHOLD_DEFAULT"}));
  ASSERT_EQ(result.findings.size(), 4u);
  EXPECT_EQ(result.findings[0].id, "a62a9dfc275278fe");
  EXPECT_EQ(result.findings[3].id, "f0dd740f4250c514");
  EXPECT_EQ(result.summary, (AnalysisSummary{.high = 2, .medium = 1, .low = 1}));
}

}  // namespace
}  // namespace td
