/*
 * Pins what the index usage rules report for a snapshot: unused, redundant, invalid and disabled
 * indexes, and indexes with heavy key lookups. A test fills the snapshot's indexes, passes it
 * through run, and compares either a whole Finding, wording and SQL included, or the few fields
 * that a threshold table varies. idle_index and lookup_index supply indexes that sit exactly on a
 * rule's threshold, so a case can cross it by changing one field. The SQL builder and the
 * containment test are also checked directly.
 */
#include "rules/indexing/index_usage.h"

#include <gmock/gmock.h>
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

// Runs the rules on one snapshot with a fresh list. The window class is derived from the snapshot
// itself, so the hours given to snapshot_of decide whether window-dependent rules may fire and
// with what confidence.
std::vector<Finding> run(const Snapshot& s) {
  std::vector<Finding> findings;
  check_index_usage_rules(s, testing::window_class(s), findings);
  return findings;
}

// For PostgreSQL the text is edited only at its head and its tail. CONCURRENTLY goes in after an
// upper-case CREATE INDEX or CREATE UNIQUE INDEX at the very start, so a leading space or lower
// case leaves the head alone. Semicolons at the very end are removed and one is added, so "(a);;"
// ends in "(a);" and an empty definition becomes a lone semicolon. SQL Server definitions come
// back unchanged, with two semicolons or none.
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
       "CREATE UNIQUE INDEX CONCURRENTLY ux ON public.t USING btree (a);"},
      // The keyword goes in at the head only; the same words inside a name are the name's.
      {Engine::postgres, "CREATE INDEX \"CREATE INDEX x\" ON t (a)",
       "CREATE INDEX CONCURRENTLY \"CREATE INDEX x\" ON t (a);"},
      {Engine::postgres, "CREATE UNIQUE INDEX \"uCREATE INDEX x\" ON public.t USING btree (a)",
       "CREATE UNIQUE INDEX CONCURRENTLY \"uCREATE INDEX x\" ON public.t USING btree (a);"},
      {Engine::postgres, "CREATE UNIQUE INDEX \"CREATE UNIQUE INDEX \" ON t (a)",
       "CREATE UNIQUE INDEX CONCURRENTLY \"CREATE UNIQUE INDEX \" ON t (a);"},
      {Engine::postgres, " CREATE INDEX x ON t (a)", " CREATE INDEX x ON t (a);"},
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

// The stored definition says ON ONLY, which would leave the partitions without an index when
// replayed, so ONLY is taken out. PostgreSQL cannot build an index on a partitioned table
// concurrently, hence no CONCURRENTLY. The search starts after the index name, quotes respected:
// with the name "a ON ONLY b" just the ON ONLY that follows it is edited. With an unclosed quote
// the name has no end, so the text gains its semicolon and nothing else.
TEST(RecreateIndexSql, PartitionedIndexIsBuiltOverEveryPartition) {
  const struct {
    const char* definition;
    const char* sql;
  } cases[] = {
      {"CREATE INDEX payment_idx ON ONLY public.payment USING btree (customer_id)",
       "CREATE INDEX payment_idx ON public.payment USING btree (customer_id);"},
      {"CREATE UNIQUE INDEX \"a ON ONLY b\" ON ONLY public.payment USING btree (id, d);",
       "CREATE UNIQUE INDEX \"a ON ONLY b\" ON public.payment USING btree (id, d);"},
      // Without ONLY after the name the text stays as it is, and never gains CONCURRENTLY.
      {"CREATE INDEX p ON public.payment USING btree (a)", "CREATE INDEX p ON public.payment USING btree (a);"},
      {"CREATE INDEX \"unclosed ON ONLY t (a)", "CREATE INDEX \"unclosed ON ONLY t (a);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.definition);
    EXPECT_EQ(recreate_index_sql(Engine::postgres, IndexStat{.definition = c.definition, .is_partitioned = true}),
              c.sql);
  }
}

// is_redundant_with(a, b) asks whether b can take over from a. The key columns of a must lead
// those of b in the same order, and the included columns of a must be found among b's keys or
// includes, ignoring case. An a that is unique, a primary key or clustered does more than speed up
// reads, so it does not count as redundant; the same flags on b do no harm. A partial index on
// either side rules the pair out, since it covers only some rows.
TEST(IsRedundantWith, ContainmentTests) {
  const IndexStat narrow{.name = "ix_c", .columns = {"customer_id"}};
  const IndexStat wide{.name = "ix_cd", .columns = {"customer_id", "created_at"}};
  // Takes the index by value, so each case alters its own copy and narrow and wide stay as
  // declared for the next row.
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
    // Argument order matters: (customer_id) is contained in (customer_id, created_at) but not the
    // other way round. Two plain indexes with equal keys and different names are contained in each
    // other, which is why the redundancy rule needs a tie-break for twins.
    EXPECT_EQ(is_redundant_with(c.a, c.b), c.contained);
  }
}

// Only the closing bracket needs doubling inside brackets. A double quote passes through, and an
// empty name still yields a pair of brackets, so the result keeps one entry per column.
TEST(BracketQuoteNames, DoublesClosingBrackets) {
  EXPECT_EQ(bracket_quote_names({"a]b", "c\"d", ""}), (std::vector<std::string>{"[a]]b]", "[c\"d]", "[]"}));
}

// Has no reads and exactly 1000 writes, the fewest that make an index count as unused. The
// definition says ix whatever name is passed, so a test can tell text taken from the definition
// from text built out of the name.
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
  // 100 hours is enough for a finding but gives only medium confidence and adds the caveat that
  // states the hours. The weight is the number of writes. The DROP is built from schema and name,
  // giving ix_status, while the rollback is the stored definition made concurrent, giving ix.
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

// Writes must reach 1000 and the window a full day; 999 writes or 23.9 hours give nothing. High
// severity takes strictly more than 1,000,000,000 bytes or strictly more than 10000 writes an
// hour: 240000 writes over 24 hours are exactly 10000 and stay medium, 240001 tip over. One seek,
// scan or lookup makes the index used, and primary key, unique and clustered indexes are exempt.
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
    // No value means that the rule must stay silent; confidence and caveats are then not looked
    // at.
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
    // A failed ASSERT leaves the whole test, which protects found[0] below but also skips the
    // remaining rows.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, *c.severity);
    EXPECT_EQ(found[0].confidence, c.confidence);
    EXPECT_EQ(found[0].remediation->caveats.size(), c.caveats);
  }
}

TEST(RedundantIndex, WholeFindingNamesTheFirstWiderIndex) {
  // IX_c fits inside two wider indexes, and the finding names IX_cd because it comes first in the
  // snapshot. IX_other has suitable columns but lies in another schema, so it is passed over;
  // orders against Orders shows that table names are compared without case. The reads add up
  // seeks, scans and lookups, 3 + 4 + 5 = 12, and the weight is the 2048 bytes recovered.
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

// Twins contain each other, so reporting every containment would suggest dropping both and leave
// the table with neither. The tie is settled by name: the one that sorts first stays. In the row
// of three, a is kept and both c and b point at it, in snapshot order. A unique twin stays
// whatever its name, since is_redundant_with does not give up a unique index.
TEST(RedundantIndex, OfExactTwinsOnlyOneIsDropped) {
  const auto ix = [](const char* name, std::vector<std::string> columns, bool unique = false) {
    return IndexStat{.schema = "public", .table = "t", .name = name, .columns = std::move(columns),
                     .definition = std::string("CREATE INDEX ") + name, .is_unique = unique};
  };
  const struct {
    const char* name;
    std::vector<IndexStat> indexes;
    std::vector<std::string> titles;
  } cases[] = {
      // The later name goes, whichever comes first in the list.
      {"pair", {ix("b", {"x"}), ix("a", {"X"})}, {"b is contained in a"}},
      {"three alike", {ix("c", {"x"}), ix("a", {"x"}), ix("b", {"x"})}, {"c is contained in a", "b is contained in a"}},
      // A unique twin backs a constraint: only the other can go.
      {"unique twin", {ix("a", {"x"}), ix("b", {"x"}, true)}, {"a is contained in b"}},
      // The kept twin still goes to a wider index; the other goes to its twin.
      {"twins and a wider", {ix("a", {"x"}), ix("b", {"x"}), ix("w", {"x", "y"})},
       {"a is contained in w", "b is contained in a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = snapshot_of(Engine::postgres);
    s.indexes = c.indexes;
    std::vector<std::string> titles;
    for (const auto& f : of_rule(run(s), "REDUNDANT_INDEX")) titles.push_back(f.title);
    EXPECT_EQ(titles, c.titles);
  }

  // An exact twin is worded differently from a wider index: the evidence labels speak of a
  // duplicate and an identical twin, and the caveat promises no loss instead of larger reads per
  // row. The index ending in b is listed first and is still the one to go, as its name sorts
  // later.
  Snapshot s = snapshot_of(Engine::postgres);
  s.indexes = {ix("rental_inventory_b", {"inventory_id"}), ix("rental_inventory_a", {"inventory_id"})};
  const auto found = of_rule(run(s), "REDUNDANT_INDEX");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].evidence, (std::vector<Evidence>{{"Duplicate index", "rental_inventory_b (inventory_id)"},
                                                       {"Identical twin, kept", "rental_inventory_a (inventory_id)"},
                                                       {"Space recovered", "0 B"},
                                                       {"Reads it currently serves", "0"}}));
  EXPECT_EQ(found[0].remediation->caveats,
            std::vector<std::string>{"Queries currently using rental_inventory_b will move to rental_inventory_a, "
                                     "which has the same definition, so they lose nothing."});
}

// A partition's index attached to its table's partitioned index goes only with that index: the
// server refuses to drop it alone. The parent is judged on the sum of its partitions' indexes.
TEST(IndexUsageRules, PartitionIndexesAreJudgedWithTheirParent) {
  Snapshot s = snapshot_of(Engine::postgres, 48.0);
  // Builds the entry for a partition's index, tied to its partitioned index by the parent's schema
  // and name. Each takes 4096 bytes, so two make the 8.0 KB expected of the parent.
  const auto part = [](const char* table, const char* name, const char* parent, std::vector<std::string> columns,
                       std::int64_t updates) {
    return IndexStat{.schema = "public", .table = table, .name = name, .columns = std::move(columns),
                     .definition = std::string("CREATE INDEX ") + name + " ON public." + table + " USING btree (x)",
                     .size_bytes = 4096, .updates = updates, .parent_index_schema = "public", .parent_index = parent};
  };
  // Each partition index alone is under 1000 writes, at 700 and 600, so only their sum can reach
  // the threshold; the parents set no writes or size of their own. pay_xy has one seek, which
  // keeps it out of the unused findings although its partitions add up to 1300 writes too.
  s.indexes = {
      {.schema = "public", .table = "payment", .name = "pay_x", .columns = {"x"},
       .definition = "CREATE INDEX pay_x ON ONLY public.payment USING btree (x)", .is_partitioned = true},
      {.schema = "public", .table = "payment", .name = "pay_xy", .columns = {"x", "y"},
       .definition = "CREATE INDEX pay_xy ON ONLY public.payment USING btree (x, y)", .seeks = 1,
       .is_partitioned = true},
      part("payment_p1", "p1_x", "pay_x", {"x"}, 700),
      part("payment_p2", "p2_x", "pay_x", {"x"}, 600),
      part("payment_p1", "p1_xy", "pay_xy", {"x", "y"}, 700),
      part("payment_p2", "p2_xy", "pay_xy", {"x", "y"}, 600),
  };
  const auto findings = run(s);
  const auto unused = of_rule(findings, "UNUSED_INDEX");
  // One finding for the parent and none for p1_x or p2_x. The 1300 writes in its summary are 700 +
  // 600.
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0].object, "public.payment.pay_x");
  EXPECT_EQ(unused[0].summary,
            "Nothing has read pay_x since the statistics were last reset, but 1300 writes have had to keep it up to "
            "date. It occupies 8.0 KB.");
  // PostgreSQL cannot drop a partitioned index concurrently, so this is a plain DROP INDEX. The
  // rollback loses ONLY so that it reaches the partitions.
  EXPECT_EQ(unused[0].remediation->sql, "DROP INDEX \"public\".\"pay_x\";");
  EXPECT_EQ(unused[0].remediation->rollback_sql, "CREATE INDEX pay_x ON public.payment USING btree (x);");
  EXPECT_THAT(unused[0].remediation->caveats, ::testing::Contains(::testing::StartsWith(
                                                  "This index belongs to a partitioned table")));

  const auto redundant = of_rule(findings, "REDUNDANT_INDEX");
  // p1_x is contained in p1_xy on the same partition, but it cannot be dropped alone, so just the
  // parents are paired. Space recovered and weight both use the summed size, 2 × 4096 = 8192
  // bytes.
  ASSERT_EQ(redundant.size(), 1u);
  EXPECT_EQ(redundant[0].title, "pay_x is contained in pay_xy");
  EXPECT_EQ(redundant[0].remediation->sql, "DROP INDEX \"public\".\"pay_x\";");
  EXPECT_EQ(redundant[0].evidence[2], (Evidence{"Space recovered", "8.0 KB"}));
  EXPECT_EQ(redundant[0].weight, 8192.0);

  // A read of one partition's index is a read of the parent's.
  s.indexes[3].seeks = 1;
  // Entry 3 is p2_x, so its single seek now counts for pay_x and the unused finding disappears.
  EXPECT_THAT(of_rule(run(s), "UNUSED_INDEX"), ::testing::IsEmpty());
}

TEST(InvalidIndex, WholeFindingInPostgresFormWhateverTheEngine) {
  // The engine is SQL Server while the SQL still comes out with PostgreSQL quoting: the rule goes
  // by is_invalid and not by the engine. Major version 12 is the first with REINDEX INDEX
  // CONCURRENTLY, so that form is expected. Quotes in names are doubled in the SQL but left single
  // in the title, object and summary. The weight is the size, 1536 bytes, which prints as 1.5 KB.
  Snapshot s = snapshot_of(Engine::sql_server);
  s.server.major_version = 12;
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
              .remediation = Remediation{.sql = "REINDEX INDEX CONCURRENTLY \"sa\"\"les\".\"ix\"\"bad\";",
                                         .rollback_sql = std::nullopt,
                                         .risk = Risk::medium,
                                         .can_apply = true,
                                         .caveats = {"REINDEX INDEX CONCURRENTLY cannot run inside a transaction "
                                                     "block. If the new build fails (for a unique index, because of "
                                                     "duplicate keys), the old index stays as it was and the failed "
                                                     "build is left beside it as an invalid index whose name ends in "
                                                     "_ccnew: drop that, remove the cause and run it again."}},
              .weight = 1536.0});
}

// Before PostgreSQL 12 there is no REINDEX CONCURRENTLY: the replacement is built beside the old
// index, which is dropped only once the build has succeeded.
TEST(InvalidIndex, OlderServersBuildBesideThenDropAndRename) {
  // PostgreSQL cuts identifiers at 63 bytes, so the temporary name has to fit. "_rebuild" takes 8
  // bytes, leaving 55 letters of this name; the second case has that result already taken, so
  // "_rebuild2" is tried, whose 9 bytes leave 54.
  const std::string long_name(63, 'n');
  // others holds indexes already present, whose names the replacement must not take. The
  // statements in sql depend on their order: the build comes first so that a failure leaves the
  // old index in place, and the rename comes last because the old name is free only after the
  // drop.
  const struct {
    const char* name;
    IndexStat index;
    std::vector<IndexStat> others;
    std::string sql;
    bool can_apply;
  } cases[] = {
      {"unique over a hostile name",
       {.schema = "public", .table = "t", .name = "uCREATE INDEX x",
        .definition = "CREATE UNIQUE INDEX \"uCREATE INDEX x\" ON public.t USING btree (v)", .is_unique = true},
       {},
       "CREATE UNIQUE INDEX CONCURRENTLY \"uCREATE INDEX x_rebuild\" ON public.t USING btree (v);\n"
       "DROP INDEX CONCURRENTLY \"public\".\"uCREATE INDEX x\";\n"
       "ALTER INDEX \"public\".\"uCREATE INDEX x_rebuild\" RENAME TO \"uCREATE INDEX x\";",
       true},
      {"a 63-byte name is cut to leave room, and a taken name is passed over",
       {.schema = "public", .table = "t", .name = long_name, .definition = "CREATE INDEX " + long_name + " ON public.t USING btree (v)"},
       {{.schema = "public", .table = "t", .name = std::string(55, 'n') + "_rebuild"}},
       "CREATE INDEX CONCURRENTLY \"" + std::string(54, 'n') + "_rebuild2\" ON public.t USING btree (v);\n"
       "DROP INDEX CONCURRENTLY \"public\".\"" + long_name + "\";\n"
       "ALTER INDEX \"public\".\"" + std::string(54, 'n') + "_rebuild2\" RENAME TO \"" + long_name + "\";",
       true},
      {"a definition naming another index is not edited",
       {.schema = "public", .table = "t", .name = "a", .definition = "CREATE INDEX b ON public.t USING btree (v)"},
       {},
       "REINDEX INDEX \"public\".\"a\";",
       true},
      {"a partitioned index turns valid by attaching",
       {.schema = "public", .table = "t", .name = "p", .definition = "CREATE INDEX p ON ONLY public.t USING btree (v)",
        .is_partitioned = true},
       {},
       "-- p belongs to a partitioned table and turns valid once every\n"
       "-- partition has an index attached to it. For each partition without one:\n"
       "-- CREATE INDEX CONCURRENTLY <name> ON <partition> (<the same columns>);\n"
       "-- ALTER INDEX \"public\".\"p\" ATTACH PARTITION <name>;",
       false},
  };
  // When the definition names b but the index is a, no replacement can be derived from the text,
  // so plain REINDEX INDEX is expected, without the CONCURRENTLY that servers before 12 lack. The
  // partitioned case yields comment lines alone, which is why its can_apply is false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s = snapshot_of(Engine::postgres);
    s.server.major_version = 11;
    IndexStat invalid = c.index;
    invalid.is_invalid = true;
    s.indexes = c.others;
    s.indexes.push_back(invalid);
    const auto found = of_rule(run(s), "PG.INVALID_INDEX");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].remediation->sql, c.sql);
    EXPECT_EQ(found[0].remediation->can_apply, c.can_apply);
    EXPECT_EQ(found[0].remediation->rollback_sql, std::nullopt);
  }
}

TEST(DisabledIndex, WholeFindingInSqlServerFormWhateverTheEngine) {
  // The rule goes by is_disabled, so a PostgreSQL snapshot still gets bracket quoting and ALTER
  // INDEX with REBUILD, which is what switches a disabled SQL Server index back on. IX]1 becomes
  // [IX]]1], and the semicolon in the table name stays inside its brackets. The weight is 1.0
  // although no size or writes are set.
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

// Sits exactly on the rule's limits: 100000 lookups is the minimum, and lookups may not be fewer
// than seeks. columns holds Status and Region while the definition lists Status alone, so the
// expected text shows which of the two it was built from. The seeks also keep the index from
// counting as unused.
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
  // 200 hours gives high confidence. The suggested CREATE INDEX lists Status and Region from
  // columns, while the evidence quotes the definition. Every line of the SQL is a comment and
  // can_apply is false, because the INCLUDE list is a gap that the usage counters cannot fill. The
  // weight is the lookup count.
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

// The rule fires from 100000 lookups on, with at least one seek and no more seeks than lookups:
// 100001 seeks against 100000 lookups are already too many. A clustered index holds the whole row,
// so it has no columns left to fetch and is exempt. PostgreSQL snapshots and snapshots without a
// window give nothing.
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
    // EXPECT_EQ above does not stop the test, so emptiness is checked before found[0] is read. The
    // firing row has a 24 hour window, hence medium confidence where 200 hours gave high.
    if (c.fires && !found.empty()) {
      EXPECT_EQ(found[0].confidence, Confidence::medium);
    }
  }
}

TEST(KeyLookupHeavy, LineBreakInANameCannotEndTheComment) {
  // A -- comment ends at the line break, so a break carried in from a name would turn the rest of
  // that name into a live statement. Breaks are therefore replaced, one space per character:
  // d\r\nbo becomes [d  bo] with two spaces. Bracket doubling still applies, as in [a]]b].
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
  // Findings come out grouped by rule, not by index: x stands first in the snapshot, yet the
  // unused finding for idle precedes the three for x. It also shows that one index can trigger
  // several rules at once.
  Snapshot s = snapshot_of(Engine::sql_server, 24.0);
  IndexStat x = lookup_index();
  x.is_disabled = true;
  x.is_invalid = true;
  IndexStat idle = idle_index("idle");
  // Puts idle on the same table as x, with x's leading column as its key, so that only the state
  // of x keeps the pair from being redundant.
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
