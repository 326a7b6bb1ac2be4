#include "rules/indexing/index_usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/indexing/indexing_support.h"

namespace td {
namespace {

using testing::evidence_of;
using testing::expect_comment_lines;
using testing::expect_same_finding;
using testing::of_rule;
using testing::snapshot_of;

std::vector<Finding> run(const Snapshot& s) {
  std::vector<Finding> findings;
  check_index_usage_rules(s, testing::window_class(s), findings);
  return findings;
}

TEST(RecreateIndexSql, PostgresBuildsConcurrentlyWithOneSemicolon) {
  const struct {
    Engine engine;
    const char* definition;
    const char* sql;
  } cases[] = {
      {Engine::postgres, "CREATE INDEX ix_a ON public.t USING btree (a)",
       "CREATE INDEX CONCURRENTLY ix_a ON public.t USING btree (a);"},
      {Engine::postgres, "CREATE INDEX ix_a ON public.t (a);;", "CREATE INDEX CONCURRENTLY ix_a ON public.t (a);"},
      {Engine::postgres, "CREATE INDEX ix_a ON public.t (a); ", "CREATE INDEX CONCURRENTLY ix_a ON public.t (a); ;"},
      {Engine::postgres, "CREATE UNIQUE INDEX ux ON public.t USING btree (a)",
       "CREATE UNIQUE INDEX ux ON public.t USING btree (a);"},
      // Only the first occurrence is rewritten.
      {Engine::postgres, "CREATE INDEX \"CREATE INDEX x\" ON t (a)",
       "CREATE INDEX CONCURRENTLY \"CREATE INDEX x\" ON t (a);"},
      {Engine::postgres, "create index lower ON t (a)", "create index lower ON t (a);"},
      {Engine::postgres, "", ";"},
      {Engine::sql_server, "CREATE NONCLUSTERED INDEX [IX] ON [dbo].[T] ([a])",
       "CREATE NONCLUSTERED INDEX [IX] ON [dbo].[T] ([a])"},
      {Engine::sql_server, "CREATE INDEX IX ON T (a);;", "CREATE INDEX IX ON T (a);;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    EXPECT_EQ(recreate_index_sql(c.engine, IndexStat{.definition = c.definition}), c.sql);
  }
}

TEST(IsRedundantWith, ContainmentTests) {
  const IndexStat narrow{.name = "ix_c", .columns = {"customer_id"}};
  const IndexStat wide{.name = "ix_cd", .columns = {"customer_id", "created_at"}};
  const auto with = [](IndexStat x, auto change) {
    change(x);
    return x;
  };
  const struct {
    const char* what;
    IndexStat a, b;
    bool contained;
  } cases[] = {
      {"narrow in wide", narrow, wide, true},
      {"wide not in narrow", wide, narrow, false},
      {"itself", narrow, narrow, false},
      {"name differing in case counts as another index", narrow, with(narrow, [](auto& x) { x.name = "IX_C"; }), true},
      {"key letter case ignored", narrow, with(wide, [](auto& x) { x.columns = {"CUSTOMER_ID", "x"}; }), true},
      {"other key order", narrow, with(wide, [](auto& x) { x.columns = {"created_at", "customer_id"}; }), false},
      {"unique narrow", with(narrow, [](auto& x) { x.is_unique = true; }), wide, false},
      {"primary key narrow", with(narrow, [](auto& x) { x.is_primary_key = true; }), wide, false},
      {"clustered narrow", with(narrow, [](auto& x) { x.is_clustered = true; }), wide, false},
      {"partial narrow", with(narrow, [](auto& x) { x.is_partial = true; }), wide, false},
      {"partial wide", narrow, with(wide, [](auto& x) { x.is_partial = true; }), false},
      {"unique wide", narrow, with(wide, [](auto& x) { x.is_unique = true; }), true},
      {"clustered primary key wide", narrow,
       with(wide, [](auto& x) { x.is_clustered = x.is_primary_key = true; }), true},
      // An index that answers no query cannot take over from a working one.
      {"disabled wide", narrow, with(wide, [](auto& x) { x.is_disabled = true; }), false},
      {"invalid wide", narrow, with(wide, [](auto& x) { x.is_invalid = true; }), false},
      {"no key columns", with(narrow, [](auto& x) { x.columns = {}; }), wide, false},
      {"include among wide keys", with(narrow, [](auto& x) { x.included = {"Created_At"}; }), wide, true},
      {"include among wide includes", with(narrow, [](auto& x) { x.included = {"total"}; }),
       with(wide, [](auto& x) { x.included = {"TOTAL"}; }), true},
      {"include missing", with(narrow, [](auto& x) { x.included = {"total"}; }), wide, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_redundant_with(c.a, c.b), c.contained);
  }
}

TEST(BracketQuoteNames, DoublesClosingBrackets) {
  EXPECT_EQ(bracket_quote_names({"a]b", "c\"d", ""}), (std::vector<std::string>{"[a]]b]", "[c\"d]", "[]"}));
}

IndexStat idle_index(std::string name) {
  return IndexStat{.schema = "public",
                   .table = "orders",
                   .name = std::move(name),
                   .columns = {"status"},
                   .definition = "CREATE INDEX ix ON public.orders USING btree (status)",
                   .size_bytes = 8192,
                   .updates = 1000};
}

TEST(UnusedIndex, WholeFinding) {
  Snapshot s = snapshot_of(Engine::postgres, 100.0);
  s.indexes = {idle_index("ix_status")};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "UNUSED_INDEX",
              .severity = Severity::medium,
              .category = Category::indexing,
              .confidence = Confidence::medium,
              .title = "ix_status is never read but is maintained on every write",
              .object = "public.orders.ix_status",
              .summary = "Nothing has read ix_status since the statistics were last reset, but 1000 writes have had "
                         "to keep it up to date. It occupies 8.0 KB.",
              .explanation = "An index is not free to keep. Every insert adds a row to it, every delete removes one, "
                             "and every update that touches an indexed column rewrites its entry — all of it logged, "
                             "all of it competing for the same buffer pool as the data anybody is actually reading. "
                             "An index that no query uses is paying that cost for nothing.",
              .evidence = {{"Reads", "0"},
                           {"Writes maintaining it", "1000"},
                           {"Size on disk", "8.0 KB"},
                           {"Definition", "CREATE INDEX ix ON public.orders USING btree (status)"}},
              .remediation =
                  Remediation{.sql = R"(DROP INDEX CONCURRENTLY "public"."ix_status";)",
                              .rollback_sql = "CREATE INDEX CONCURRENTLY ix ON public.orders USING btree (status);",
                              .risk = Risk::high,
                              .can_apply = true,
                              .caveats = {"Check first that no monthly or quarterly job depends on this index. Read "
                                          "counters only show what has happened since they were last reset.",
                                          "These counters cover about 100 hours. A job that only runs weekly or at "
                                          "month end will not have shown up yet."}},
              .weight = 1000.0});
}

TEST(UnusedIndex, ThresholdsSeverityAndWindow) {
  const auto with = [](auto change) {
    IndexStat x = idle_index("ix");
    change(x);
    return x;
  };
  const struct {
    const char* what;
    std::optional<double> hours;
    IndexStat index;
    std::optional<Severity> severity;
    Confidence confidence = Confidence::medium;
    std::size_t caveats = 2;
  } cases[] = {
      {"1000 writes, class 1", 24.0, with([](auto&) {}), Severity::medium},
      {"999 writes", 24.0, with([](auto& x) { x.updates = 999; }), std::nullopt},
      {"window under a day", 23.9, with([](auto&) {}), std::nullopt},
      {"no window", std::nullopt, with([](auto&) {}), std::nullopt},
      {"class 2", 200.0, with([](auto&) {}), Severity::medium, Confidence::high, 1},
      {"one seek", 24.0, with([](auto& x) { x.seeks = 1; }), std::nullopt},
      {"one scan", 24.0, with([](auto& x) { x.scans = 1; }), std::nullopt},
      {"one lookup", 24.0, with([](auto& x) { x.lookups = 1; }), std::nullopt},
      {"reads wrapping to a negative sum count as unread", 24.0,
       with([](auto& x) { x.scans = x.seeks = INT64_MAX; }), Severity::medium},
      {"primary key", 24.0, with([](auto& x) { x.is_primary_key = true; }), std::nullopt},
      {"unique", 24.0, with([](auto& x) { x.is_unique = true; }), std::nullopt},
      {"clustered", 24.0, with([](auto& x) { x.is_clustered = true; }), std::nullopt},
      {"exactly 1 GB, 1000 writes an hour", 24.0,
       with([](auto& x) { x.size_bytes = 1'000'000'000, x.updates = 24'000; }), Severity::medium},
      {"over 1 GB", 24.0, with([](auto& x) { x.size_bytes = 1'000'000'001; }), Severity::high},
      {"just over 10000 writes an hour", 24.0, with([](auto& x) { x.updates = 240'001; }), Severity::high},
      {"10000 writes an hour", 24.0, with([](auto& x) { x.updates = 240'000; }), Severity::medium},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(Engine::sql_server, c.hours);
    s.indexes = {c.index};
    const auto found = of_rule(run(s), "UNUSED_INDEX");
    if (!c.severity) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, *c.severity);
    EXPECT_EQ(found[0].confidence, c.confidence);
    EXPECT_EQ(found[0].remediation->caveats.size(), c.caveats);
  }
}

TEST(RedundantIndex, WholeFindingNamesTheFirstWiderIndex) {
  Snapshot s = snapshot_of(Engine::sql_server);
  s.indexes = {
      {.schema = "dbo", .table = "Orders", .name = "IX_c", .columns = {"customer_id"},
       .definition = "CREATE INDEX IX_c ON dbo.Orders (customer_id)", .size_bytes = 2048, .seeks = 3, .scans = 4,
       .lookups = 5},
      {.schema = "other", .table = "Orders", .name = "IX_other", .columns = {"customer_id", "x"}},
      {.schema = "dbo", .table = "orders", .name = "IX_cd", .columns = {"customer_id", "created_at"}},
      {.schema = "dbo", .table = "Orders", .name = "IX_ce", .columns = {"customer_id", "e"}},
  };
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "REDUNDANT_INDEX",
              .severity = Severity::medium,
              .category = Category::indexing,
              .confidence = Confidence::high,
              .title = "IX_c is contained in IX_cd",
              .object = "dbo.Orders.IX_c",
              .summary = "IX_c is on (customer_id) and IX_cd is on (customer_id, created_at). Anything the first can "
                         "answer, the second can answer too, so the first is being maintained for nothing.",
              .explanation = "An index can be used for any lookup that matches its leading columns, so an index on "
                             "(a, b) already serves every lookup an index on (a) would. Keeping both means paying the "
                             "write cost twice and holding two copies of overlapping data in the buffer pool, for one "
                             "index worth of benefit.",
              .evidence = {{"Narrower index", "IX_c (customer_id)"},
                           {"Wider index", "IX_cd (customer_id, created_at)"},
                           {"Space recovered", "2.0 KB"},
                           {"Reads it currently serves", "12"}},
              .remediation = Remediation{.sql = "DROP INDEX [IX_c] ON [dbo].[Orders];",
                                         .rollback_sql = "CREATE INDEX IX_c ON dbo.Orders (customer_id)",
                                         .risk = Risk::high,
                                         .can_apply = true,
                                         .caveats = {"Queries currently using IX_c will move to IX_cd, which is "
                                                     "wider, so their lookups will read slightly more per row."}},
              .weight = 2048.0});
}

TEST(RedundantIndex, TwinIndexesEachGetAFinding) {
  Snapshot s = snapshot_of(Engine::postgres);
  s.indexes = {{.schema = "public", .table = "t", .name = "a", .columns = {"x"}},
               {.schema = "public", .table = "t", .name = "b", .columns = {"X"}}};
  const auto found = of_rule(run(s), "REDUNDANT_INDEX");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].title, "a is contained in b");
  EXPECT_EQ(found[1].title, "b is contained in a");
}

TEST(InvalidIndex, WholeFindingInPostgresFormWhateverTheEngine) {
  Snapshot s = snapshot_of(Engine::sql_server);
  s.indexes = {{.schema = "sa\"les", .table = "t", .name = "ix\"bad", .columns = {"a"},
                .definition = "CREATE INDEX \"ix\"\"bad\" ON \"sa\"\"les\".t USING btree (a);",
                .is_invalid = true, .size_bytes = 1536}};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "PG.INVALID_INDEX",
              .severity = Severity::high,
              .category = Category::indexing,
              .confidence = Confidence::high,
              .title = "ix\"bad is invalid and cannot be used",
              .object = "sa\"les.t.ix\"bad",
              .summary = "ix\"bad is marked invalid, which means a CREATE INDEX CONCURRENTLY did not finish. The "
                         "planner will ignore it, but writes still maintain it and it still occupies 1.5 KB.",
              .explanation = "CREATE INDEX CONCURRENTLY builds an index in two passes so that it does not lock out "
                             "writes. If it is interrupted — cancelled, or killed by a deadlock — it leaves the "
                             "half-built index in place and marks it invalid. PostgreSQL will never use an invalid "
                             "index for a query, but it does keep it up to date on every write, so it is pure cost "
                             "until it is dropped and rebuilt.",
              .evidence = {{"Size on disk", "1.5 KB"},
                           {"Definition", "CREATE INDEX \"ix\"\"bad\" ON \"sa\"\"les\".t USING btree (a);"}},
              .remediation = Remediation{.sql = "DROP INDEX CONCURRENTLY \"sa\"\"les\".\"ix\"\"bad\";\n"
                                                "-- then rebuild it:\n"
                                                "CREATE INDEX CONCURRENTLY \"ix\"\"bad\" ON \"sa\"\"les\".t USING "
                                                "btree (a);",
                                         .rollback_sql = std::nullopt,
                                         .risk = Risk::medium,
                                         .can_apply = true,
                                         .caveats = {"Run the two statements separately — neither can run inside a "
                                                     "transaction block."}},
              .weight = 1536.0});
}

TEST(DisabledIndex, WholeFindingInSqlServerFormWhateverTheEngine) {
  Snapshot s = snapshot_of(Engine::postgres);
  s.indexes = {{.schema = "d]bo", .table = "x; DROP TABLE y--", .name = "IX]1", .definition = "CREATE INDEX …",
                .is_disabled = true}};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "MSSQL.DISABLED_INDEX",
              .severity = Severity::medium,
              .category = Category::indexing,
              .confidence = Confidence::high,
              .title = "IX]1 is disabled",
              .object = "d]bo.x; DROP TABLE y--.IX]1",
              .summary = "IX]1 exists in the catalogue but is disabled, so no query can use it. Either it was "
                         "disabled for a bulk load that has since finished, or a rebuild was interrupted.",
              .explanation = "Disabling a nonclustered index drops its data but keeps its definition, which is a "
                             "convenient way to turn indexing off during a large load and turn it back on "
                             "afterwards. Left disabled, it is invisible to the optimiser — so any query that was "
                             "written expecting it is quietly scanning instead.",
              .evidence = {{"Definition", "CREATE INDEX …"}},
              .remediation = Remediation{.sql = "ALTER INDEX [IX]]1] ON [d]]bo].[x; DROP TABLE y--] REBUILD;",
                                         .rollback_sql = std::nullopt,
                                         .risk = Risk::medium,
                                         .can_apply = true},
              .weight = 1.0});
}

IndexStat lookup_index() {
  return IndexStat{.schema = "dbo",
                   .table = "Orders",
                   .name = "IX_Orders_Status",
                   .columns = {"Status", "Region"},
                   .definition = "CREATE NONCLUSTERED INDEX [IX_Orders_Status] ON [dbo].[Orders] ([Status])",
                   .seeks = 100'000,
                   .lookups = 100'000};
}

TEST(KeyLookupHeavy, WholeFinding) {
  Snapshot s = snapshot_of(Engine::sql_server, 200.0);
  s.indexes = {lookup_index()};
  const auto findings = run(s);
  ASSERT_EQ(findings.size(), 1u);
  expect_same_finding(
      findings[0],
      Finding{.rule_id = "MSSQL.KEY_LOOKUP_HEAVY",
              .severity = Severity::medium,
              .category = Category::indexing,
              .confidence = Confidence::high,
              .title = "IX_Orders_Status finds rows but has to fetch their columns separately",
              .object = "dbo.Orders.IX_Orders_Status",
              .summary = "Queries sought through IX_Orders_Status 100000 times and then had to go back to the table "
                         "100000 times to collect columns the index does not carry.",
              .explanation = "A nonclustered index holds its key columns and a pointer to the rest of the row. When a "
                             "query filters on the key but selects a column the index does not hold, the engine "
                             "finds the row in the index and then performs a second read — a key lookup — against "
                             "the clustered index to fetch the missing column. One lookup is cheap; one per row over "
                             "millions of rows is most of the query's cost, and it disappears entirely if the "
                             "missing columns are added to the index with INCLUDE.",
              .evidence = {{"Seeks", "100000"},
                           {"Key lookups that followed", "100000"},
                           {"Current definition",
                            "CREATE NONCLUSTERED INDEX [IX_Orders_Status] ON [dbo].[Orders] ([Status])"}},
              .remediation = Remediation{
                  .sql = "-- Find which columns are being fetched, then carry them in the index:\n"
                         "-- CREATE INDEX [IX_Orders_Status] ON [dbo].[Orders] ([Status], [Region]) INCLUDE (<the "
                         "columns the query selects>)\n"
                         "--   WITH (DROP_EXISTING = ON);",
                  .rollback_sql = std::nullopt,
                  .risk = Risk::high,
                  .can_apply = false,
                  .caveats = {"Which columns to add depends on what the queries select, which the usage statistics "
                              "do not record. Look at the execution plan of a query that uses this index and read "
                              "the output list of its Key Lookup operator."}},
              .weight = 100000.0});
}

TEST(KeyLookupHeavy, Thresholds) {
  const auto with = [](auto change) {
    IndexStat x = lookup_index();
    change(x);
    return x;
  };
  const struct {
    const char* what;
    Engine engine;
    std::optional<double> hours;
    IndexStat index;
    bool fires;
  } cases[] = {
      {"at the threshold, class 1", Engine::sql_server, 24.0, lookup_index(), true},
      {"99999 lookups", Engine::sql_server, 24.0, with([](auto& x) { x.lookups = 99'999; }), false},
      {"no seeks", Engine::sql_server, 24.0, with([](auto& x) { x.seeks = 0; }), false},
      {"fewer lookups than seeks", Engine::sql_server, 24.0, with([](auto& x) { x.seeks = 100'001; }), false},
      {"clustered", Engine::sql_server, 24.0, with([](auto& x) { x.is_clustered = true; }), false},
      {"PostgreSQL", Engine::postgres, 24.0, lookup_index(), false},
      {"no window", Engine::sql_server, std::nullopt, lookup_index(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Snapshot s = snapshot_of(c.engine, c.hours);
    s.indexes = {c.index};
    const auto found = of_rule(run(s), "MSSQL.KEY_LOOKUP_HEAVY");
    EXPECT_EQ(found.size(), c.fires ? 1u : 0u);
    if (c.fires && !found.empty()) {
      EXPECT_EQ(found[0].confidence, Confidence::medium);
    }
  }
}

TEST(KeyLookupHeavy, LineBreakInANameCannotEndTheComment) {
  Snapshot s = snapshot_of(Engine::sql_server, 48.0);
  IndexStat x = lookup_index();
  x.name = "IX\nDROP TABLE y;--";
  x.schema = "d\r\nbo";
  x.table = "a]b";
  x.columns = {"c\nd"};
  s.indexes = {x};
  const auto found = of_rule(run(s), "MSSQL.KEY_LOOKUP_HEAVY");
  ASSERT_EQ(found.size(), 1u);
  const std::string& sql = found[0].remediation->sql;
  expect_comment_lines(sql);
  EXPECT_EQ(sql,
            "-- Find which columns are being fetched, then carry them in the index:\n"
            "-- CREATE INDEX [IX DROP TABLE y;--] ON [d  bo].[a]]b] ([c d]) INCLUDE (<the columns the query "
            "selects>)\n"
            "--   WITH (DROP_EXISTING = ON);");
  // The title and evidence keep the name as the snapshot spells it.
  EXPECT_EQ(found[0].title, "IX\nDROP TABLE y;-- finds rows but has to fetch their columns separately");
}

TEST(IndexUsageRules, RunInRuleOrder) {
  Snapshot s = snapshot_of(Engine::sql_server, 24.0);
  IndexStat x = lookup_index();
  x.is_disabled = true;
  x.is_invalid = true;
  IndexStat idle = idle_index("idle");
  idle.schema = "dbo";
  idle.table = "Orders";
  idle.columns = {"Status"};
  s.indexes = {x, idle};
  std::vector<std::string> rules;
  for (const auto& f : run(s)) rules.push_back(f.rule_id);
  // idle is contained in x: x is disabled, so no REDUNDANT_INDEX.
  EXPECT_EQ(rules, (std::vector<std::string>{"UNUSED_INDEX", "PG.INVALID_INDEX", "MSSQL.DISABLED_INDEX",
                                             "MSSQL.KEY_LOOKUP_HEAVY"}));
}

}  // namespace
}  // namespace td
