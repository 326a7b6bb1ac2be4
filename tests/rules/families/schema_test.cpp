/*
 * Feeds hand-built snapshots to the schema rules and compares the findings that come back, either
 * whole or by the one value under test. Most tests fill in just the table and index fields they
 * need, pass the snapshot through run and read the returned vector. Two findings are covered, a
 * table without a primary key and a table with too many indexes, then their order and the filter
 * that decides which indexes count. Both rules run on the same snapshot, so a test of one keeps
 * the other quiet by setting has_primary_key or by giving no indexes.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "families_support.h"
#include "rules/analyse.h"
#include "rules/schema.h"

namespace td {
namespace {

using testing::evidence_of;
using testing::expect_same_finding;

// Sizes are whole multiples of this so that the formatted text comes out even: 3 * MIB is reported
// as "3.0 MB".
constexpr std::int64_t MIB = 1'048'576;

// The rules write into a vector passed by reference. Starting from an empty one on each call means
// findings.size() counts this snapshot's findings alone.
std::vector<Finding> run(const Snapshot& snapshot) {
  std::vector<Finding> findings;
  check_schema_rules(snapshot, findings);
  return findings;
}

// n plain indexes on schema.table, the first `unread` of them never read.
std::vector<IndexStat> plain_indexes(const std::string& schema, const std::string& table, int n, int unread = 0) {
  std::vector<IndexStat> out;
  for (int i = 0; i < n; ++i) {
    // No constraint flag is set, so each of these counts towards the index limit. Names restart at
    // ix0 on every call, so a list joined from two calls holds repeated names.
    out.push_back({.schema = schema, .table = table, .name = "ix" + std::to_string(i), .seeks = i < unread ? 0 : 5});
  }
  return out;
}

// Expected unchanged for both engines. The engine-specific wording sits in Case::tail, which ends
// the summary, and in Case::sql.
constexpr const char* PK_EXPLANATION =
    R"(A primary key does two jobs at once: it guarantees uniqueness, and it provides the index that every single-row operation uses to find its row. Without it, a statement that means "update this one row" has to be executed as "find the matching rows by reading the table", and nothing prevents the duplicate that makes that ambiguous in the first place.)";

TEST(TableWithoutPrimaryKey, WholeFindingPerEngine) {
  struct Case {
    Engine engine;
    std::string tail;
    std::string sql;
  };
  const Case cases[] = {
      {Engine::postgres,
       " PostgreSQL also cannot replicate updates or deletes from this table over logical replication without a "
       "replica identity, which a primary key would provide.",
       "-- If a column is already unique and not null:\n"
       "-- ALTER TABLE <schema>.<table> ADD PRIMARY KEY (<column>);\n"
       "-- Otherwise add a surrogate key first:\n"
       "-- ALTER TABLE <schema>.<table> ADD COLUMN id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY;"},
      {Engine::sql_server,
       " Without a clustered index the table is stored as a heap, which fragments as rows are updated and cannot "
       "be defragmented without adding one.",
       "-- If a column is already unique and not null:\n"
       "-- ALTER TABLE <schema>.<table> ADD CONSTRAINT PK_<table> PRIMARY KEY CLUSTERED (<column>);\n"
       "-- Otherwise add a surrogate key first:\n"
       "-- ALTER TABLE <schema>.<table> ADD Id bigint IDENTITY(1,1) NOT NULL;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.engine));
    // 10000 rows is the lowest count that fires. has_primary_key is left at its default, and with
    // no indexes in the snapshot the index rule has nothing to report.
    const auto findings = run(Snapshot{
        .engine = c.engine,
        .tables = {{.schema = "app", .name = "log", .row_count = 10000, .total_bytes = 3 * MIB}}});
    // Fatal on purpose of the next step: findings[0] must not be read from an empty vector.
    ASSERT_EQ(findings.size(), 1u);
    // The weight equals the row count, 10000.0 here. The SQL consists of comment lines with
    // placeholders such as <column>, which goes with can_apply being false.
    expect_same_finding(
        findings[0],
        Finding{.rule_id = "TABLE_WITHOUT_PRIMARY_KEY",
                .severity = Severity::medium,
                .category = Category::schema,
                .confidence = Confidence::high,
                .title = "app.log has no primary key",
                .object = "app.log",
                .summary = "This table holds 10000 rows with no primary key, so there is no guaranteed way to "
                           "identify one row — and no index for an update or delete to find it by." +
                           c.tail,
                .explanation = PK_EXPLANATION,
                .evidence = {{"Rows", "10000"}, {"Size", "3.0 MB"}},
                .remediation = Remediation{.sql = c.sql,
                                           .risk = Risk::high,
                                           .can_apply = false,
                                           .caveats = {"Adding a primary key to a large table rewrites it and takes "
                                                       "an exclusive lock. Plan it into a maintenance window."}},
                .weight = 10000.0});
  }
}

TEST(TableWithoutPrimaryKey, RowThresholdAndFlag) {
  struct Case {
    std::int64_t rows;
    bool has_primary_key;
    bool fires;
  };
  // The row limit is inclusive: 9999 rows stay silent and 10000 fire. A primary key silences the
  // rule whatever the size, tried at the limit itself and at the largest 64-bit count.
  const Case cases[] = {
      {9999, false, false},
      {10000, false, true},
      {std::numeric_limits<std::int64_t>::max(), true, false},
      {10000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    const auto findings = run(Snapshot{
        .engine = Engine::postgres,
        .tables = {{.schema = "s", .name = "t", .row_count = c.rows, .has_primary_key = c.has_primary_key}}});
    EXPECT_EQ(findings.size(), c.fires ? 1u : 0u);
  }
}

TEST(TooManyIndexes, WholeFinding) {
  // Data size is total minus index bytes: 26 - 16 = 10 MB. Indexes at 1.6 times the data are past
  // the 1.5 limit, which lifts the severity to medium. Eight indexes is the smallest number
  // reported, and three of them have no reads.
  Snapshot snapshot{.engine = Engine::sql_server,
                    .tables = {{.schema = "dbo", .name = "Orders", .row_count = 10, .total_bytes = 26 * MIB,
                                .index_bytes = 16 * MIB, .has_primary_key = true}},
                    .indexes = plain_indexes("dbo", "Orders", 8, 3)};
  const auto findings = run(snapshot);
  ASSERT_EQ(findings.size(), 1u);
  // The weight is ten per counted index, so 8 gives 80.0. The fourth evidence line is there
  // because some indexes are unread; without any, the list stops at three.
  expect_same_finding(
      findings[0],
      Finding{
          .rule_id = "TOO_MANY_INDEXES",
          .severity = Severity::medium,
          .category = Category::schema,
          .confidence = Confidence::medium,
          .title = "dbo.Orders carries 8 non-constraint indexes",
          .object = "dbo.Orders",
          .summary = "Every insert into this table has to write 8 index entries as well as the row, and its "
                     "indexes occupy 16.0 MB against 10.0 MB of actual data.",
          .explanation =
              R"(Indexes are read optimisations paid for with write cost, and the bill is per index per write. A table with a long list of them has usually grown one index per query over time, where a smaller number of wider indexes would have served the same queries — an index on (a, b, c) covers lookups on a, on a and b, and on all three.)",
          .evidence = {{"Non-constraint indexes", "8"},
                       {"Index size", "16.0 MB"},
                       {"Data size", "10.0 MB"},
                       {"Of those, never read", "3 (listed separately as unused-index findings)"}},
          .remediation = Remediation{.sql = "-- Look for indexes with the same leading column: those are the\n"
                                            "-- candidates to merge into one. The redundant-index findings in this\n"
                                            "-- report already list any that are strict prefixes of another.",
                                     .risk = Risk::high,
                                     .can_apply = false},
          .weight = 80.0});
}

TEST(TooManyIndexes, CountSizesAndReads) {
  // An empty expected means that no finding may appear, and data_size and evidence_items are then
  // not looked at.
  struct Case {
    std::string name;
    int plain;
    std::int64_t total_bytes;
    std::int64_t index_bytes;
    std::optional<Severity> expected;
    std::string data_size;
    std::size_t evidence_items;
  };
  // The ratio must be above 1.5 for medium: 16 / 10 is 1.6 and qualifies, 15 / 10 is exactly 1.5
  // and stays low. Data size may also be zero (4 - 4) or negative (1 - 3 = -2 MB). Neither can
  // give a meaningful ratio, so both stay low, and the negative size is printed as it is instead
  // of being clamped. Seven indexes are silent whatever the sizes.
  const Case cases[] = {
      {"seven plain indexes", 7, 0, 0, std::nullopt, "", 0},
      {"ratio 1.6", 8, 26 * MIB, 16 * MIB, Severity::medium, "10.0 MB", 3},
      {"ratio 1.5 exactly", 8, 25 * MIB, 15 * MIB, Severity::low, "10.0 MB", 3},
      {"no data left", 9, 4 * MIB, 4 * MIB, Severity::low, "0 B", 3},
      {"more index than total", 8, MIB, 3 * MIB, Severity::low, "-2.0 MB", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndexStat> indexes = plain_indexes("dbo", "T", c.plain);
    // Constraint indexes never count.
    indexes.push_back({.schema = "dbo", .table = "T", .name = "uq", .is_unique = true});
    // Each of the three flags is enough by itself to exclude an index. In the seven-index case the
    // table holds ten in all, so counting even one of these would reach eight and produce a
    // finding.
    indexes.push_back({.schema = "dbo", .table = "T", .name = "pk", .is_primary_key = true});
    indexes.push_back({.schema = "dbo", .table = "T", .name = "cx", .is_clustered = true});
    const auto findings = run(Snapshot{
        .engine = Engine::sql_server,
        .tables = {{.schema = "dbo", .name = "T", .total_bytes = c.total_bytes, .index_bytes = c.index_bytes,
                    .has_primary_key = true}},
        .indexes = indexes});
    if (!c.expected) {
      EXPECT_TRUE(findings.empty());
      continue;
    }
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].severity, *c.expected);
    EXPECT_EQ(evidence_of(findings[0], "Data size"), c.data_size);
    // Three items throughout, because the plain indexes all have five seeks and the never-read
    // line is left out.
    EXPECT_EQ(findings[0].evidence.size(), c.evidence_items);
    // Only the plain indexes feed the weight: nine of them give 90.0, although the table holds
    // twelve.
    EXPECT_EQ(findings[0].weight, c.plain * 10.0);
  }
}

TEST(TooManyIndexes, IndexesMatchTheirTableIgnoringAsciiCase) {
  // Four indexes under one spelling and four under another reach the limit of eight only if both
  // are matched to dbo.Orders. The two batches share the names ix0 to ix3, so indexes are counted
  // one by one and not merged by name.
  std::vector<IndexStat> indexes = plain_indexes("DBO", "ORDERS", 4);
  for (IndexStat& x : plain_indexes("dbo", "orders", 4)) indexes.push_back(x);
  // Neither another table nor a non-ASCII case variant counts.
  for (IndexStat& x : plain_indexes("dbo", "Orders_archive", 4)) indexes.push_back(x);
  for (IndexStat& x : plain_indexes("dbo", "ORDÉRS", 4)) indexes.push_back(x);
  const auto findings = run(Snapshot{
      .engine = Engine::postgres,
      .tables = {{.schema = "dbo", .name = "Ordérs", .has_primary_key = true},
                 {.schema = "dbo", .name = "Orders", .has_primary_key = true}},
      .indexes = indexes});
  ASSERT_EQ(findings.size(), 1u);
  // The finding takes its spelling from the table entry, not from the index entries that were
  // matched to it.
  EXPECT_EQ(findings[0].object, "dbo.Orders");
  EXPECT_EQ(evidence_of(findings[0], "Non-constraint indexes"), "8");
}

// An index is unread when seeks + scans + lookups is 0 in wrapping 64-bit arithmetic. Plain signed
// addition would be undefined behaviour on these inputs, so the sum has to wrap by defined means.
TEST(TooManyIndexes, ReadSumsWrapAsTheUnusedIndexRuleSumsThem) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string name;
    std::int64_t seeks;
    std::int64_t scans;
    std::int64_t lookups;
    bool unread;
  };
  // MAX + MAX wraps to -2, so adding 2 gives 0 and adding 3 gives 1. MIN + MIN is -2^64, which
  // wraps to 0. With -5 and 5 the sum is 0 although neither counter is, so the test is on the sum
  // and not on each counter.
  const Case cases[] = {
      {"wraps to 0 through the top", MAX, MAX, 2, true},
      {"wraps to 0 through the bottom", MIN, MIN, 0, true},
      {"cancels out", -5, 5, 0, true},
      {"wraps to 1", MAX, MAX, 3, false},
      {"one lookup", 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The other seven keep their five seeks, so the first index alone decides whether the evidence
    // line appears.
    std::vector<IndexStat> indexes = plain_indexes("s", "t", 8);
    indexes[0].seeks = c.seeks;
    indexes[0].scans = c.scans;
    indexes[0].lookups = c.lookups;
    const auto findings = run(Snapshot{.engine = Engine::postgres,
                                       .tables = {{.schema = "s", .name = "t", .has_primary_key = true}},
                                       .indexes = indexes});
    ASSERT_EQ(findings.size(), 1u);
    // With nothing unread the line is absent altogether; it is not written with a count of 0.
    EXPECT_EQ(evidence_of(findings[0], "Of those, never read"),
              c.unread ? std::optional<std::string>("1 (listed separately as unused-index findings)")
                       : std::nullopt);
  }
}

TEST(Schema, PrimaryKeyFindingsComeBeforeIndexFindings) {
  std::vector<IndexStat> indexes = plain_indexes("s", "a", 8);
  for (IndexStat& x : plain_indexes("s", "b", 8)) indexes.push_back(x);
  // Each table breaks both rules. Handling one table completely before the next would put the
  // index finding for s.a ahead of the primary key finding for s.b; instead each rule goes through
  // the tables in snapshot order.
  const auto findings = run(Snapshot{.engine = Engine::postgres,
                                     .tables = {{.schema = "s", .name = "a", .row_count = 20000},
                                                {.schema = "s", .name = "b", .row_count = 20000}},
                                     .indexes = indexes});
  std::vector<std::string> order;
  // object is optional, but both rules name their table, so it can be dereferenced here.
  for (const Finding& f : findings) order.push_back(f.rule_id + " " + *f.object);
  EXPECT_EQ(order, (std::vector<std::string>{"TABLE_WITHOUT_PRIMARY_KEY s.a", "TABLE_WITHOUT_PRIMARY_KEY s.b",
                                             "TOO_MANY_INDEXES s.a", "TOO_MANY_INDEXES s.b"}));
}

TEST(CollectNonconstraintIndexes, KeepsOrderAndCountsDisabledInvalidPartial) {
  // Disabled, invalid and partial describe an index's state or coverage and do not exclude it.
  // Unique, clustered and primary key do, which leaves a, c and f.
  const IndexStat a{.name = "a", .is_disabled = true};
  const IndexStat b{.name = "b", .is_unique = true};
  const IndexStat c{.name = "c", .is_invalid = true, .is_partial = true};
  const IndexStat d{.name = "d", .is_clustered = true};
  const IndexStat e{.name = "e", .is_primary_key = true};
  const IndexStat f{.name = "f"};
  const auto kept = collect_nonconstraint_indexes({a, b, c, d, e, f});
  // Compared by address, not by content: the result has to refer to the caller's own objects,
  // which must therefore outlive it. A version that returned copies would fail here.
  std::vector<const IndexStat*> addresses;
  for (const IndexStat& x : kept) addresses.push_back(&x);
  EXPECT_EQ(addresses, (std::vector<const IndexStat*>{&a, &c, &f}));
}

}  // namespace
}  // namespace td
