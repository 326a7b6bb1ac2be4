/*
 * Feeds hand-built snapshots to check_indexing_rules and checks the findings of three rules:
 * PostgreSQL tables that are scanned over and over, SQL Server missing-index hints, and foreign
 * keys without an index on either engine. Tests build a Snapshot from small record builders, pass
 * it through run and compare what comes back, so no database is involved. For each rule one test
 * pins a whole finding, word for word, and table-driven tests step just below and onto the limits.
 * The rules share one output vector, and the foreign-key rule takes account of indexes already
 * proposed there, so the order of findings matters in the test that combines them.
 */
#include "rules/indexing/missing_indexes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rules/analyse.h"
#include "rules/indexing/indexing_support.h"

namespace td {
namespace {

using testing::evidence_labels;
using testing::evidence_of;
using testing::expect_comment_lines;
using testing::expect_same_finding;
using testing::of_rule;
using testing::snapshot_of;
using testing::window_class;

// Runs the whole indexing family, not a single rule. Tests that check the size of this raw result
// therefore also prove that no other indexing rule reported, while tests interested in one rule
// filter with of_rule first. The window class is derived from the snapshot: 0 when the window is
// unknown or under 24 hours, 1 from 24 hours, 2 from 168 hours.
std::vector<Finding> run(const Snapshot& s) {
  std::vector<Finding> findings;
  check_indexing_rules(s, window_class(s), findings);
  return findings;
}

// --- PG.TABLE_SCANNED_REPEATEDLY ---------------------------------------------------------

TableStat scanned_table(std::int64_t rows, std::int64_t scans, std::int64_t lookups) {
  // The size is fixed at 1048576 bytes because the whole-finding test expects it to be printed as
  // "1.0 MB". Rows, scans and lookups are the three inputs that the thresholds depend on, so
  // callers must give them.
  return TableStat{.schema = "public",
                   .name = "orders",
                   .row_count = rows,
                   .total_bytes = 1048576,
                   .full_scans = scans,
                   .index_lookups = lookups};
}

// The numbers sit exactly on every threshold: 10000 rows, 100 scans, and 200 index lookups, which
// is twice the scans. Rows read are 10000 × 100 = 1000000, which appears in the summary and again
// as the weight.
TEST(TableScannedRepeatedly, WholeFindingWithTheFirstThreeQueries) {
  Snapshot s = snapshot_of(Engine::postgres);
  s.tables = {scanned_table(10'000, 100, 200)};
  // The text is 236 characters long: 35 before the run of x, 200 of x and the closing quote. The
  // evidence keeps the first 159 and adds an ellipsis, so the shown text is 160 characters.
  const std::string long_text = "select * from orders where note = '" + std::string(200, 'x') + "'";
  // Four of these five statements mention the table, but only the first three matches are quoted.
  // "orders_archive" must not count, as the name has to match as a whole word. "ORDERS" shows that
  // matching ignores case, and its entry in the evidence shows that runs of spaces and line breaks
  // collapse to one space while the letter case is kept.
  s.statements = {{.text = "select 1 from orders_archive"}, {.text = long_text},
                  {.text = "update   ORDERS\n set x = 1"}, {.text = "delete from public.orders"},
                  {.text = "select 4 from orders"}};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "PG.TABLE_SCANNED_REPEATEDLY",
              .severity = Severity::medium,
              .category = Category::indexing,
              .confidence = Confidence::medium,
              .title = "public.orders is being read end to end 100 times",
              .object = "public.orders",
              .summary = "PostgreSQL has scanned all 10000 rows of this table 100 times, and used an index to reach "
                         "it only 200 times. That is roughly 1000000 rows read to answer queries that were probably "
                         "after a handful each.",
              .explanation = "A sequential scan reads every row and throws away the ones that do not match. On a "
                             "small table that is the fastest thing to do and the planner is right to choose it. On "
                             "a large one it means there is no index supporting the WHERE or JOIN clause the queries "
                             "are using, so the work grows with the table rather than with the answer.",
              .evidence = {{"Sequential scans", "100"},
                           {"Index scans", "200"},
                           {"Rows in table", "10000"},
                           {"Table size", "1.0 MB"},
                           {"Query 1 touching this table", long_text.substr(0, 159) + "…"},
                           {"Query 2 touching this table", "update ORDERS set x = 1"},
                           {"Query 3 touching this table", "delete from public.orders"}},
              .remediation = Remediation{
                  .sql = "-- Find the predicates, then index them. Run EXPLAIN on the\n"
                         "-- queries below and look for \"Seq Scan on orders\":\n"
                         "--   EXPLAIN (FORMAT TEXT) <your query>;\n"
                         "-- Then, for the column(s) in the WHERE or JOIN clause:\n"
                         "-- CREATE INDEX CONCURRENTLY IX_orders_column ON \"public\".\"orders\" (<column>);",
                  .rollback_sql = std::nullopt,
                  .risk = Risk::high,
                  .can_apply = false,
                  .caveats = {"No index is proposed automatically here: pg_stat_statements stores queries with "
                              "their literals replaced, and guessing a column from that text would be a guess "
                              "presented as advice."}},
              .weight = 1000000.0});
}

// Each rejected case misses one limit by one: 201 lookups against 100 scans, 9999 rows, or 99
// scans. The severity follows rows times scans: medium at 1000000, high at 100000000, critical
// from 10000000000. The pair 372731 × 26829 is chosen because it gives 9999999999, one short of
// critical.
TEST(TableScannedRepeatedly, ThresholdsAndSeverity) {
  // Used to push both multiplications past 64 bits. Half of it times 100 must stop at INT64_MAX
  // rather than wrap. With scans and lookups both at INT64_MAX, doubling the scans for the lookup
  // comparison would wrap to -2 and make the finding disappear.
  constexpr std::int64_t kMax = INT64_MAX;
  const struct {
    const char* what;
    TableStat table;
    std::optional<Severity> severity;
    // Defaults to zero so that cases without a finding can leave it out; the loop moves on before
    // reading it for them.
    double weight = 0;
  } cases[] = {
      {"at every threshold", scanned_table(10'000, 100, 200), Severity::medium, 1e6},
      {"201 index lookups", scanned_table(10'000, 100, 201), std::nullopt},
      {"9999 rows", scanned_table(9'999, 100, 0), std::nullopt},
      {"99 scans", scanned_table(1'000'000, 99, 0), std::nullopt},
      {"exactly 100000000 rows read", scanned_table(1'000'000, 100, 0), Severity::high, 1e8},
      {"9999999999 rows read", scanned_table(372'731, 26'829, 0), Severity::high, 9999999999.0},
      {"10000000000 rows read", scanned_table(100'000, 100'000, 0), Severity::critical, 1e10},
      {"rows read beyond 64 bits saturate", scanned_table(kMax / 2, 100, 0), Severity::critical,
       static_cast<double>(kMax)},
      {"twice the scans beyond 64 bits", scanned_table(10'000, kMax, kMax), Severity::critical,
       static_cast<double>(kMax)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(Engine::postgres);
    s.tables = {c.table};
    const auto found = of_rule(run(s), "PG.TABLE_SCANNED_REPEATEDLY");
    // An empty severity means that the rule must stay silent. The loop has to continue here,
    // because the checks below read found[0] and dereference the optional.
    if (!c.severity) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    // A failed ASSERT_EQ returns from the whole test, so found[0] is not read from an empty
    // vector, and the remaining cases do not run.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, *c.severity);
    // Exact comparison of doubles works because the weight is an integer count converted once.
    // INT64_MAX itself rounds to 2^63 as a double, so the expected value goes through the same
    // cast.
    EXPECT_EQ(found[0].weight, c.weight);
    // No statement mentions the table: the four table measurements only.
    EXPECT_EQ(evidence_labels(found[0]),
              (std::vector<std::string>{"Sequential scans", "Index scans", "Rows in table", "Table size"}));
  }
}

// The summary has to print the saturated count as an integer. Had it passed through a double, as
// the weight does, the text would end in 808 instead of 807.
TEST(TableScannedRepeatedly, SaturatedRowsReadInTheSummary) {
  Snapshot s = snapshot_of(Engine::postgres);
  s.tables = {scanned_table(INT64_MAX / 2, 100, 0)};
  const auto found = run(s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].summary.find("That is roughly 9223372036854775807 rows read"), std::string::npos);
}

// These are the numbers that give a critical finding on PostgreSQL, so the engine alone accounts
// for the empty result.
TEST(TableScannedRepeatedly, OnlyOnPostgres) {
  Snapshot s = snapshot_of(Engine::sql_server);
  s.tables = {scanned_table(100'000, 100'000, 0)};
  EXPECT_TRUE(run(s).empty());
}

// The proposal is made of "--" comment lines, so a line break taken over from a name would end the
// comment and leave the rest of the name as a statement. Line breaks and carriage returns become
// spaces, a double quote inside a quoted identifier is doubled, and in the index name each
// character unfit for a plain identifier becomes an underscore. The five underscores before
// "column" are the semicolon, two dashes, the carriage return and the separator.
TEST(TableScannedRepeatedly, HostileNamesStayInsideTheComments) {
  Snapshot s = snapshot_of(Engine::postgres);
  TableStat t = scanned_table(10'000, 100, 0);
  t.schema = "pub\"lic";
  t.name = "t\nDROP TABLE x;--\r";
  s.tables = {t};
  const auto found = run(s);
  ASSERT_EQ(found.size(), 1u);
  const std::string& sql = found[0].remediation->sql;
  expect_comment_lines(sql);
  EXPECT_EQ(sql,
            "-- Find the predicates, then index them. Run EXPLAIN on the\n"
            "-- queries below and look for \"Seq Scan on t DROP TABLE x;-- \":\n"
            "--   EXPLAIN (FORMAT TEXT) <your query>;\n"
            "-- Then, for the column(s) in the WHERE or JOIN clause:\n"
            "-- CREATE INDEX CONCURRENTLY IX_t_DROP_TABLE_x_____column ON \"pub\"\"lic\".\"t DROP TABLE x;-- \" "
            "(<column>);");
  // The object field is a label, not SQL, so it keeps the name exactly as the snapshot has it,
  // line break included.
  EXPECT_EQ(found[0].object, "pub\"lic.t\nDROP TABLE x;--\r");
}

// --- MSSQL.MISSING_INDEX -----------------------------------------------------------------

MissingIndexHint hint(std::vector<std::string> equality, std::vector<std::string> inequality,
                      std::vector<std::string> included, std::int64_t seeks, double impact = 50.0,
                      double cost = 1.0) {
  // Uses are seeks plus scans, but only seeks can be given here; a test that needs scans sets
  // user_scans on the result. The same goes for another table name, as every hint starts out on
  // dbo.Orders.
  return MissingIndexHint{.schema = "dbo",
                          .table = "Orders",
                          .equality_columns = std::move(equality),
                          .inequality_columns = std::move(inequality),
                          .included_columns = std::move(included),
                          .user_seeks = seeks,
                          .avg_total_user_cost = cost,
                          .avg_user_impact = impact};
}

// Uses are 90 seeks + 10 scans = 100, and without a statistics window that total also stands as
// the hourly figure. The 85.5 impact is printed as 86% but enters the weight unrounded: 0.855 ×
// (100 × 2.0) = 171. "Customer_Id" is dropped from the INCLUDE list because it is already a key
// column under another letter case.
TEST(MissingIndex, WholeFinding) {
  Snapshot s = snapshot_of(Engine::sql_server);
  MissingIndexHint h = hint({"customer_id"}, {"created_at"}, {"total", "Customer_Id"}, 90, 85.5, 2.0);
  h.user_scans = 10;
  s.missing_index_hints = {h};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "MSSQL.MISSING_INDEX",
              .severity = Severity::high,
              .category = Category::indexing,
              .confidence = Confidence::high,
              .title = "dbo.Orders is missing an index on customer_id, created_at",
              .object = "dbo.Orders",
              .summary = "SQL Server has wanted an index on customer_id, created_at here 100 times, and estimates it "
                         "would have made those queries about 86% cheaper.",
              .explanation = "Every time the optimiser compiles a plan it records the index it would rather have "
                             "had. These records accumulate in sys.dm_db_missing_index_details. Without the index, "
                             "the queries concerned have to read far more of the table than they need and then "
                             "discard most of what they read.",
              .evidence = {{"Times wanted", "100"},
                           {"Times wanted per hour", "100"},
                           {"Estimated improvement", "86%"},
                           {"Columns to carry (INCLUDE)", "total"}},
              .remediation = Remediation{
                  .sql = "CREATE NONCLUSTERED INDEX [IX_Orders_customer_id_created_at] ON [dbo].[Orders] "
                         "([customer_id], [created_at]) INCLUDE ([total]);",
                  .rollback_sql = "DROP INDEX [IX_Orders_customer_id_created_at] ON [dbo].[Orders];",
                  .risk = Risk::medium,
                  .can_apply = true,
                  .caveats = {"Building an index locks the table for writes unless the instance is Enterprise "
                              "Edition, where WITH (ONLINE = ON) can be added to the statement."}},
              .weight = 0.855 * 200.0});
}

// The key (A) is a leading part of (a, b) once case is ignored, so one index serves both hints and
// they become one finding. Both input orders must give the same result, which requires the wider
// key to be taken first whatever the snapshot's order.
TEST(MissingIndex, NarrowerHintMergesIntoTheWiderWhateverTheOrder) {
  for (const bool wide_first : {true, false}) {
    SCOPED_TRACE(wide_first);
    const MissingIndexHint wide = hint({"a"}, {"b"}, {"x"}, 20, 60.0, 2.0);
    // Of the three included columns only "y" is new: "B" is already a key of the wider hint and
    // "X" repeats its "x". The merged list is therefore "x, y".
    const MissingIndexHint narrow = hint({"A"}, {}, {"y", "B", "X"}, 10, 30.0, 4.0);
    Snapshot s = snapshot_of(Engine::sql_server);
    s.missing_index_hints = wide_first ? std::vector{wide, narrow} : std::vector{narrow, wide};
    const auto found = of_rule(run(s), "MSSQL.MISSING_INDEX");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "dbo.Orders is missing an index on a, b");
    EXPECT_EQ(evidence_of(found[0], "Times wanted"), "30");
    EXPECT_EQ(evidence_of(found[0], "Estimated improvement"), "50%");  // (20×60 + 10×30) / 30
    EXPECT_EQ(evidence_of(found[0], "Columns to carry (INCLUDE)"), "x, y");
    // The weight is the sum of what each hint contributes, 0.6 × 40 + 0.3 × 40 = 36. Computing it
    // from the averaged 50% and the total cost of 80 would give 40 instead.
    EXPECT_EQ(found[0].weight, 0.6 * (20 * 2.0) + 0.3 * (10 * 4.0));
  }
}

// Covers how hints are grouped and when a group is reported. Wider keys come first, and keys of
// equal width stay in snapshot order, hence b before a. The minimum of 10 uses applies after
// merging: two hints of 5 pass together, while a single hint of 9 does not.
TEST(MissingIndex, GroupsAndCandidates) {
  const struct {
    const char* what;
    std::vector<MissingIndexHint> hints;
    std::vector<std::string> titles;
  } cases[] = {
      {"two keys give two findings in width order",
       {hint({"b"}, {}, {}, 10), hint({"a"}, {}, {}, 10), hint({"c", "d"}, {}, {}, 10)},
       {"dbo.Orders is missing an index on c, d", "dbo.Orders is missing an index on b",
        "dbo.Orders is missing an index on a"}},
      {"table names are compared exactly",
       {hint({"a"}, {}, {}, 10),
        [] {
          // The builder cannot set the table, so a lambda called on the spot changes it inside the
          // initialiser. "orders" and "Orders" must stay separate findings, since a case-sensitive
          // database can hold both.
          auto h = hint({"a"}, {}, {}, 10);
          h.table = "orders";
          return h;
        }()},
       {"dbo.Orders is missing an index on a", "dbo.orders is missing an index on a"}},
      {"a hint without key columns is skipped", {hint({}, {}, {"x"}, 100)}, {}},
      {"nine uses", {hint({"a"}, {}, {}, 9)}, {}},
      {"uses summed over merged hints", {hint({"a"}, {}, {}, 5), hint({"a"}, {}, {}, 5)},
       {"dbo.Orders is missing an index on a"}},
      // 2^63 - 1 + 1 wraps to a negative count, which never reaches 10.
      {"wrapping uses",
       {[] {
         auto h = hint({"a"}, {}, {}, INT64_MAX);
         h.user_scans = 1;
         return h;
       }()},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(Engine::sql_server);
    s.missing_index_hints = c.hints;
    std::vector<std::string> titles;
    for (const Finding& f : of_rule(run(s), "MSSQL.MISSING_INDEX")) titles.push_back(f.title);
    // Comparing the full list checks the order and the number of findings as well as their titles.
    EXPECT_EQ(titles, c.titles);
  }
}

// An existing index makes the hint needless only if its key starts with a, b in that order and x
// is present somewhere, as a key or as an included column. Having b only as an included column is
// not enough, since the index cannot be searched by it.
TEST(MissingIndex, ExistingIndexCoversOnlyWithKeyOrderAndIncludes) {
  const struct {
    const char* what;
    IndexStat existing;
    bool covered;
  } cases[] = {
      {"same key and include among its keys", {.columns = {"A", "b", "X"}}, true},
      {"include among its included columns", {.columns = {"a", "b"}, .included = {"x"}}, true},
      {"include missing", {.columns = {"a", "b"}}, false},
      {"key in another order", {.columns = {"b", "a"}, .included = {"x"}}, false},
      {"shorter key", {.columns = {"a"}, .included = {"b", "x"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(Engine::sql_server);
    // Ten uses are just enough to be reported, so when the finding is absent the existing index
    // must be the cause.
    s.missing_index_hints = {hint({"a"}, {"b"}, {"x"}, 10)};
    // The case is const, so a copy is completed here. Schema and table differ from the hint in
    // letter case on purpose: matching an existing index ignores case, although hints are grouped
    // by exact table name.
    IndexStat e = c.existing;
    e.schema = "DBO";
    e.table = "orders";
    e.name = "IX_existing";
    s.indexes = {e};
    EXPECT_EQ(of_rule(run(s), "MSSQL.MISSING_INDEX").empty(), c.covered);
  }
}

// The rate is uses divided by window hours, or the plain use count when the window is unknown.
// Critical takes 1000 an hour with an impact of 80, high takes 100 with 50. Limits are tested on
// the unrounded rate: 999999 / 1000 = 999.999 prints as "1000" but stays high. Ten uses in 100
// hours is 0.1, which prints as "0" and is low despite an impact of 90. A zero window counts as
// 0.01 hours, so 10 uses become 1000 an hour.
TEST(MissingIndex, SeverityFromImpactAndUsesPerHour) {
  const struct {
    const char* what;
    std::optional<double> hours;
    std::int64_t uses;
    double impact;
    Severity severity;
    const char* per_hour;
  } cases[] = {
      {"ten uses, no window", std::nullopt, 10, 10.0, Severity::medium, "10"},
      {"ten uses over 100 hours", 100.0, 10, 90.0, Severity::low, "0"},
      {"just under 1000 an hour", 1000.0, 999'999, 80.0, Severity::high, "1000"},
      {"1000 an hour", 1000.0, 1'000'000, 80.0, Severity::critical, "1000"},
      {"impact just under 80", 1000.0, 1'000'000, 79.9, Severity::high, "1000"},
      {"100 an hour, impact 50", 1.0, 100, 50.0, Severity::high, "100"},
      {"100 an hour, impact under 50", 1.0, 100, 49.9, Severity::medium, "100"},
      {"zero window divides by 0.01", 0.0, 10, 90.0, Severity::critical, "1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(Engine::sql_server, c.hours);
    s.missing_index_hints = {hint({"a"}, {}, {}, c.uses, c.impact)};
    const auto found = of_rule(run(s), "MSSQL.MISSING_INDEX");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, c.severity);
    EXPECT_EQ(evidence_of(found[0], "Times wanted per hour"), c.per_hour);
  }
}

// Returns only the caveats that depend on the existing indexes. It fills in the schema, table and
// columns itself, so callers supply just the update counts or the number of indexes.
std::vector<std::string> caveats_with(std::optional<double> hours, std::vector<IndexStat> existing) {
  Snapshot s = snapshot_of(Engine::sql_server, hours);
  s.missing_index_hints = {hint({"a"}, {}, {}, 10)};
  for (auto& e : existing) {
    e.schema = "dbo";
    e.table = "Orders";
    // The key must not start with "a", or the index would cover the hint and there would be no
    // finding to take caveats from.
    e.columns = {"other"};
  }
  s.indexes = std::move(existing);
  const auto found = of_rule(run(s), "MSSQL.MISSING_INDEX");
  // The marker text differs from every expected list, so a missing finding shows up as a plain
  // mismatch instead of an access to an empty vector.
  if (found.size() != 1) return {"no finding"};
  auto caveats = found[0].remediation->caveats;
  // The first caveat is the one about locking the table during the build, which the whole-finding
  // test already pins. Erasing it relies on the list not being empty.
  caveats.erase(caveats.begin());
  return caveats;
}

// The write caveat needs more than 1000 updates an hour: 2400001 over 2400 hours is just above,
// while 2400000 is exactly 1000 and stays silent.
TEST(MissingIndex, WritesAndIndexCountCaveats) {
  EXPECT_EQ(caveats_with(2400.0, {IndexStat{.updates = 2'400'001}, IndexStat{.updates = 5}}),
            std::vector<std::string>{"This table takes roughly 1000 writes an hour, and every one of them will have "
                                     "to maintain this index too."});
  EXPECT_EQ(caveats_with(2400.0, {IndexStat{.updates = 2'400'000}}), std::vector<std::string>{});
  // Without a window there is no hourly write rate, so even the largest count adds nothing. This
  // differs from the uses of a hint, where the total stands in for the rate.
  EXPECT_EQ(caveats_with(std::nullopt, {IndexStat{.updates = INT64_MAX}}), std::vector<std::string>{});
  // Seven indexes are still silent and eight bring the caveat. The one-hour window is harmless
  // here, as these entries carry no updates.
  EXPECT_EQ(caveats_with(1.0, std::vector<IndexStat>(7)), std::vector<std::string>{});
  EXPECT_EQ(caveats_with(1.0, std::vector<IndexStat>(8)),
            std::vector<std::string>{"8 indexes already exist on this table. Consider whether one of them could be "
                                     "widened instead of adding a 9th."});
  EXPECT_EQ(caveats_with(1.0, std::vector<IndexStat>(20)),
            std::vector<std::string>{"20 indexes already exist on this table. Consider whether one of them could be "
                                     "widened instead of adding a 21th."});
}

// A foreign key strengthens a hint only when its columns are the same as the hint's, ignoring
// case. FK_wider has an extra column and FK_customer merely a name that begins alike, so neither
// may be quoted.
TEST(MissingIndex, MatchingForeignKeyStrengthensTheCase) {
  Snapshot s = snapshot_of(Engine::sql_server);
  s.missing_index_hints = {hint({"customer_id"}, {}, {}, 10)};
  // One table record serves all three keys, including the one written as DBO.orders, because the
  // table is looked up without regard to case. Its 50000 rows are above the 10000 that the
  // foreign-key rule asks for.
  s.tables = {{.schema = "dbo", .name = "Orders", .row_count = 50'000}};
  s.foreign_keys = {
      {.name = "FK_wider", .schema = "dbo", .table = "Orders", .columns = {"customer_id", "x"},
       .referenced_schema = "dbo", .referenced_table = "Nope"},
      {.name = "FK_Orders_Customers", .schema = "DBO", .table = "orders", .columns = {"Customer_ID"},
       .referenced_schema = "sales", .referenced_table = "Customers"},
      {.name = "FK_customer", .schema = "dbo", .table = "Orders", .columns = {"customer"},
       .referenced_schema = "dbo", .referenced_table = "C"},
  };
  // The missing-index finding comes first and the foreign-key findings follow in the order of the
  // keys. FK_customer yields none, which leaves three findings in all.
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 3u);
  const Finding& f = findings[0];
  EXPECT_EQ(f.rule_id, "MSSQL.MISSING_INDEX");
  EXPECT_EQ(evidence_labels(f), (std::vector<std::string>{"Times wanted", "Times wanted per hour",
                                                          "Estimated improvement", "Also the foreign key"}));
  EXPECT_EQ(evidence_of(f, "Also the foreign key"), "FK_Orders_Customers");
  EXPECT_EQ(f.explanation,
            "Every time the optimiser compiles a plan it records the index it would rather have had. These records "
            "accumulate in sys.dm_db_missing_index_details. Without the index, the queries concerned have to read "
            "far more of the table than they need and then discard most of what they read.\n\nThese columns are "
            "also the foreign key FK_Orders_Customers, which makes the case stronger: creating a foreign key does "
            "not create an index on the referencing side, so as well as the queries above, every delete of a row in "
            "sales.Customers currently has to scan this whole table to prove nothing still references it.");
  // The proposed name is searched for case-sensitively: IX_Orders_customer (FK_customer) is part of
  // IX_Orders_customer_id, IX_orders_Customer_ID is not.
  EXPECT_EQ(findings[1].title, "dbo.Orders has an unindexed foreign key on customer_id, x");
  EXPECT_EQ(findings[2].title, "DBO.orders has an unindexed foreign key on Customer_ID");
}

// --- FOREIGN_KEY_NOT_INDEXED -------------------------------------------------------------

ForeignKey customer_key(std::vector<std::string> columns = {"customer_id"}) {
  // Leaving the argument out gives a key on customer_id, whereas passing {} gives a key with no
  // columns at all, which one of the condition cases relies on.
  return ForeignKey{.name = "fk_orders_customer",
                    .schema = "public",
                    .table = "orders",
                    .columns = std::move(columns),
                    .referenced_schema = "public",
                    .referenced_table = "customers"};
}

// 10000 rows is the smallest table reported, and the row count is used directly as the weight. On
// PostgreSQL the rollback names the index by schema, without the table.
TEST(ForeignKeyNotIndexed, WholeFinding) {
  Snapshot s = snapshot_of(Engine::postgres);
  s.tables = {{.schema = "public", .name = "orders", .row_count = 10'000}};
  s.foreign_keys = {customer_key({"customer_id", "region"})};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "FOREIGN_KEY_NOT_INDEXED",
              .severity = Severity::medium,
              .category = Category::indexing,
              .confidence = Confidence::high,
              .title = "public.orders has an unindexed foreign key on customer_id, region",
              .object = "public.orders",
              .summary = "The foreign key fk_orders_customer points at public.customers but nothing indexes "
                         "customer_id, region on this side, so both the join and every parent-row delete have to "
                         "read all 10000 rows.",
              .explanation = "Creating a foreign key does not create an index on the referencing column — the "
                             "database only requires an index on the side being referenced, which the primary key "
                             "already provides. The result is that joining child rows to their parent has no index "
                             "to seek on, and that deleting a parent row forces a full scan of the child table to "
                             "prove no rows still reference it. On a large child table that turns an ordinary delete "
                             "into a table scan.",
              .evidence = {{"Constraint", "fk_orders_customer"},
                           {"References", "public.customers"},
                           {"Rows in referencing table", "10000"}},
              .remediation = Remediation{
                  .sql = R"(CREATE INDEX CONCURRENTLY "IX_orders_customer_id_region" ON "public"."orders" ("customer_id", "region");)",
                  .rollback_sql = R"(DROP INDEX CONCURRENTLY "public"."IX_orders_customer_id_region";)",
                  .risk = Risk::medium,
                  .can_apply = true},
              .weight = 10000.0});
}

// PostgreSQL refuses CREATE INDEX CONCURRENTLY on a partitioned table; the plain build reaches
// every partition, and so does the plain drop.
TEST(ForeignKeyNotIndexed, PartitionedTableIsIndexedPlainly) {
  // Only the partition flag and the single key column differ from the whole-finding test, so the
  // missing CONCURRENTLY in both statements and the added caveat come from the flag.
  Snapshot s = snapshot_of(Engine::postgres);
  s.tables = {{.schema = "public", .name = "orders", .row_count = 10'000, .is_partitioned = true}};
  s.foreign_keys = {customer_key({"customer_id"})};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  ASSERT_TRUE(findings[0].remediation.has_value());
  const Remediation& r = *findings[0].remediation;
  EXPECT_EQ(r.sql, R"(CREATE INDEX "IX_orders_customer_id" ON "public"."orders" ("customer_id");)");
  EXPECT_EQ(r.rollback_sql, R"(DROP INDEX "public"."IX_orders_customer_id";)");
  EXPECT_TRUE(r.can_apply);
  EXPECT_EQ(r.caveats,
            std::vector<std::string>{
                "PostgreSQL cannot build the index of a partitioned table concurrently, so this statement blocks "
                "writes to every partition until the build finishes. Where that is too long, build it the way "
                "PostgreSQL allows without the lock: CREATE INDEX … ON ONLY the table, then for each partition "
                "CREATE INDEX CONCURRENTLY and ALTER INDEX … ATTACH PARTITION."});
}

// An index helps only if its leading columns are those of the key, compared without case, and it
// belongs to the same table. The limits are 10000 rows for a finding and 1000000 for high
// severity. A key without columns counts as indexed because an empty list is a leading part of any
// index.
TEST(ForeignKeyNotIndexed, Conditions) {
  const struct {
    const char* what;
    std::int64_t rows;
    std::vector<IndexStat> indexes;
    std::vector<ForeignKey> keys;
    std::vector<Severity> severities;
  } cases[] = {
      {"leading index prevents it", 50'000,
       {{.schema = "PUBLIC", .table = "Orders", .columns = {"Customer_Id", "created_at"}}}, {customer_key()}, {}},
      {"index in another order does not", 50'000,
       {{.schema = "public", .table = "orders", .columns = {"created_at", "customer_id"}}}, {customer_key()},
       {Severity::medium}},
      {"index of another table does not", 50'000,
       {{.schema = "public", .table = "lines", .columns = {"customer_id"}}}, {customer_key()}, {Severity::medium}},
      {"9999 rows", 9'999, {}, {customer_key()}, {}},
      {"999999 rows", 999'999, {}, {customer_key()}, {Severity::medium}},
      {"1000000 rows", 1'000'000, {}, {customer_key()}, {Severity::high}},
      {"two keys on the same columns give one finding", 50'000, {}, {customer_key(), customer_key()},
       {Severity::medium}},
      {"a key without columns is skipped by any index", 50'000,
       {{.schema = "public", .table = "orders", .columns = {"x"}}}, {customer_key({})}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(Engine::postgres);
    s.tables = {{.schema = "public", .name = "orders", .row_count = c.rows}};
    s.indexes = c.indexes;
    s.foreign_keys = c.keys;
    std::vector<Severity> severities;
    for (const Finding& f : of_rule(run(s), "FOREIGN_KEY_NOT_INDEXED")) severities.push_back(f.severity);
    // The whole list is compared, so a second finding for the duplicated key would fail here too.
    EXPECT_EQ(severities, c.severities);
  }
}

// The row count comes from the table record. Without that record the size is unknown, and the rule
// reports nothing rather than assume one.
TEST(ForeignKeyNotIndexed, TableMissingFromTheSnapshot) {
  Snapshot s = snapshot_of(Engine::postgres);
  s.foreign_keys = {customer_key()};
  EXPECT_TRUE(run(s).empty());
}

// In bracket quoting only the closing bracket needs doubling, so "d]bo" becomes [d]]bo]. The line
// break and the double quote stay as they are, since the statement has to name the real columns.
// Only the invented index name is flattened to underscores: "y--" and the separator give the three
// before "a".
TEST(ForeignKeyNotIndexed, HostileNamesAreQuoted) {
  Snapshot s = snapshot_of(Engine::sql_server);
  s.tables = {{.schema = "d]bo", .name = "x; DROP TABLE y--", .row_count = 10'000}};
  s.foreign_keys = {{.name = "fk", .schema = "d]bo", .table = "x; DROP TABLE y--", .columns = {"a\nb", "c\"d"}}};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].remediation->sql,
            "CREATE NONCLUSTERED INDEX [IX_x__DROP_TABLE_y___a_b_c_d] ON [d]]bo].[x; DROP TABLE y--] "
            "([a\nb], [c\"d]);");
  EXPECT_EQ(findings[0].remediation->rollback_sql,
            "DROP INDEX [IX_x__DROP_TABLE_y___a_b_c_d] ON [d]]bo].[x; DROP TABLE y--];");
}

}  // namespace
}  // namespace td
