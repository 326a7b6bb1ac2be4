/*
 * Runs the SQL Server collection against a ScriptedServer and checks the Snapshot that comes out.
 * A test starts from empty_server, replaces the answers it cares about through step or on, passes
 * seam() to collect_sql_server and then compares records, notes and the SQL texts that were sent.
 * Answers are tied to the exact step text, so a changed parameter in a step shows up as a
 * different query. Failures are scripted in the same way as rows, which lets the tests tell steps
 * that end the collection, add a note or stay silent.
 */
#include "engine/mssql/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/mssql/scripted.h"
#include "json/text.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::bigint_col;
using testing::bit_col;
using testing::decimal_col;
using testing::empty_server;
using testing::float_col;
using testing::HasError;
using testing::int_col;
using testing::null_col;
using testing::Answer;
using testing::Rows;
using testing::ScriptedServer;
using testing::statement_limit;
using testing::step_sql;
using testing::text_col;
using testing::time_col;

// QueryStoreRow relies on this instant too: its last execution, 12:00 local time at an offset of
// 120 minutes, is the same moment.
const UtcTime kCollectedAt{.seconds = 1'714'557'600, .nanos = 0};  // 2024-05-01T10:00:00Z

// The fixed clock makes collected_at comparable; tests about the clock itself call
// collect_sql_server directly.
Result<Snapshot> collect(ScriptedServer& server) {
  return collect_sql_server(server.seam(), "Shop", [] { return kCollectedAt; });
}

// For tests that expect success. A failure is recorded and an empty Snapshot returned, so the test
// goes on; check sizes with ASSERT before indexing into its lists.
Snapshot collected(ScriptedServer& server) {
  auto r = collect(server);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(Snapshot{});
}

Rows query_store(const char* state) { return Rows{SqlServerRow{{text_col("actual_state_desc", state)}}}; }

// Ids count up from 100 and total_ms falls from 1000, so row i has id 100 + i and the rows are
// already ordered from slowest to fastest.
Rows query_store_statements(int count) {
  Rows rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(SqlServerRow{{bigint_col("query_id", 100 + i), text_col("query_sql_text", "SELECT " + std::to_string(i)),
                                 bigint_col("calls", 3), float_col("total_ms", 1000.0 - i)}});
  }
  return rows;
}

// The id becomes part of the text, so each statement's plan query can be answered and counted by
// itself.
std::string qs_plan_sql(std::string_view id) { return step_sql("16a_query_store_plan", id); }

// Takes subjects alone, for tests that care which notes appear and in what order but not about
// their wording.
std::vector<std::string> note_subjects(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& n : s.notes) out.push_back(n.subject);
  return out;
}

// The remark expected in tests where the plan cache is used because Query Store is not read-write.
// It is information, not a degraded step, and differs from the one given when Query Store is on
// but cannot be read.
CollectionNote query_store_off_note() {
  return CollectionNote{.severity = NoteSeverity::info,
                        .subject = "slow query statistics",
                        .detail = "Query Store is off, so these figures come from the plan cache and cover only the "
                                  "time since the instance last restarted or the plans were last evicted.",
                        .remedy = "ALTER DATABASE CURRENT SET QUERY_STORE = ON (OPERATION_MODE = READ_WRITE);"};
}

// Compares the complete list of sent texts, so a step that is missing, repeated, moved or sent
// with other parameters fails the test.
TEST(SqlServerCollect, SendsEveryStepTextInOrder) {
  struct Case {
    const char* what;
    bool query_store;
    std::vector<std::string> expected;
  };
  // Both statement sources are sent with this same limit in their text, so scripted answers and
  // counts for them must use it too.
  const std::string limit = statement_limit();
  const std::vector<std::string> head = {step_sql("01_version"), step_sql("02_host_facts"),
                                         step_sql("04_database_options"), step_sql("05_server_configuration"),
                                         step_sql("06_query_store_state"), step_sql("07_table_sizes"),
                                         step_sql("08_columns"), step_sql("09_primary_keys"),
                                         step_sql("10_statistics_freshness"), step_sql("11_table_usage"),
                                         step_sql("12_index_columns"), step_sql("13_indexes"),
                                         step_sql("14_foreign_keys"), step_sql("15_missing_indexes")};
  const std::vector<std::string> tail = {step_sql("17_waits"), step_sql("18_running_requests")};
  // Only the middle differs between the two runs. Query Store needs its list and then one plan
  // query per statement, while the plan cache is a single step because its rows bring their plans
  // along.
  auto join = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {"Query Store", true, join({step_sql("16a_query_store", limit), qs_plan_sql("100")})},
      {"plan cache", false, join({step_sql("16b_plan_cache", limit)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server = empty_server();
    if (c.query_store) {
      server.step("06_query_store_state", query_store("READ_WRITE"));
      // One statement, with id 100, leads to exactly one plan query, which is answered on the next
      // line.
      server.on(step_sql("16a_query_store", limit), query_store_statements(1));
      server.on(qs_plan_sql("100"), Rows{});
    }
    (void)collected(server);
    EXPECT_EQ(server.sent, c.expected);
  }
}

TEST(SqlServerCollect, ServerFacts) {
  ScriptedServer server = empty_server();
  // An uptime of 9000 seconds is expected back as a statistics window of 9000 / 3600 = 2.5 hours.
  server.step("02_host_facts",
              Rows{SqlServerRow{{int_col("cpu_count", 8), bigint_col("memory_mb", 16384), int_col("uptime_seconds", 9000)}}});
  std::size_t sent_when_stamped = 0;
  auto snapshot = collect_sql_server(server.seam(), "Shop", [&] {
    // Calling the clock notes how many queries had gone out by then; 2 means the version and the
    // host facts and nothing later.
    sent_when_stamped = server.sent.size();
    return kCollectedAt;
  });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(sent_when_stamped, 2u) << "collected_at is taken right after the server facts";
  EXPECT_EQ(snapshot->schema_version, 1u);
  EXPECT_EQ(snapshot->collected_at, kCollectedAt);
  EXPECT_EQ(snapshot->engine, Engine::sql_server);
  EXPECT_EQ(snapshot->database, "Shop");
  // Version and edition come from the default answer of empty_server, the other figures from the
  // row scripted above. The major version 16 is derived from the version text.
  EXPECT_EQ(snapshot->server, (ServerInfo{.version = "16.0.4135.4",
                                         .major_version = 16,
                                         .edition = "Developer Edition (64-bit)",
                                         .cpu_count = 8,
                                         .memory_mb = 16384,
                                         .stats_window_hours = 2.5}));
}

// Without a version no Snapshot is returned at all, unlike the later steps, whose failures leave
// notes or nothing.
TEST(SqlServerCollect, VersionFailuresEndTheCollection) {
  ScriptedServer no_row = empty_server();
  no_row.step("01_version", Rows{});
  EXPECT_THAT(collect(no_row), HasError("server returned no version"));
  // One sent text proves that the collection stopped at the version instead of failing at the end.
  EXPECT_EQ(no_row.sent.size(), 1u);

  ScriptedServer refused = empty_server();
  refused.step("01_version", fail("Login failed for user 'app'."));
  // A server error gets a prefix that names the step; the missing row above has a text of its own
  // without the prefix.
  EXPECT_THAT(collect(refused), HasError("read server version: Login failed for user 'app'."));
  EXPECT_EQ(refused.sent.size(), 1u);
}

// Both arguments may be left empty. A default-made query object is reported as an error of the
// first step, and a default-made clock is replaced by the system's.
TEST(SqlServerCollect, EmptySeamIsAClosedConnectionAndEmptyClockTheSystemOne) {
  EXPECT_THAT(collect_sql_server(SqlServerQuery{}, "Shop"),
              HasError("read server version: the connection to the server is closed"));

  ScriptedServer server = empty_server();
  // Taken before the collection, so the stamp cannot lie earlier. Only whole seconds are compared,
  // and no upper bound is set.
  const UtcTime before = json::utc_now();
  auto s = collect_sql_server(server.seam(), "Shop", std::function<UtcTime()>{});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_GE(s->collected_at.seconds, before.seconds);
}

// A row whose version is NULL is not the same as no row: the collection goes on with "unknown" and
// major version 0. Denied host facts leave the processor, memory and uptime fields at their
// defaults.
TEST(SqlServerCollect, NullVersionAndHostFactsDenied) {
  ScriptedServer server = empty_server();
  server.step("01_version", Rows{SqlServerRow{{null_col("version"), null_col("edition")}}});
  server.step("02_host_facts", fail("VIEW SERVER STATE permission was denied on object 'server'."));
  const Snapshot s = collected(server);
  EXPECT_EQ(s.server, (ServerInfo{.version = "unknown", .major_version = 0}));
  // Only the "Query Store is off" remark: a denied host-facts read adds nothing.
  EXPECT_EQ(note_subjects(s), std::vector<std::string>{"slow query statistics"});
}

TEST(SqlServerCollect, MajorVersionIsTheLeadingNumber) {
  struct Case {
    const char* version;
    std::uint32_t major;
  };
  // The whole part before the first dot must be a number, so "1a.0" gives 0, not 1. A plus sign is
  // accepted and a minus sign is not. 4294967295 is the largest value that fits; 4294967296 gives
  // 0 instead of wrapping.
  const Case cases[] = {{"12.0.2000.8", 12}, {"16.0.4135.4", 16}, {"7", 7},      {"+15.0", 15},
                        {"", 0},             {"abc.1", 0},        {"-1.0", 0},   {"4294967296.0", 0},
                        {"4294967295.1", 4294967295u}, {".1", 0}, {"1a.0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(sql_server_major_version(c.version), c.major);
  }
}

TEST(SqlServerCollect, Settings) {
  ScriptedServer server = empty_server();
  // Two rows are scripted, but only the first counts: "SIMPLE" appears nowhere in the result. The
  // NULL flag is read as "false", and the one-byte compatibility level becomes the text "160".
  server.step("04_database_options",
              Rows{SqlServerRow{{text_col("recovery_model_desc", "FULL"), bit_col("is_auto_create_stats_on", true),
                                 bit_col("is_auto_update_stats_on", false),
                                 null_col("is_read_committed_snapshot_on"),
                                 text_col("snapshot_isolation_state_desc", "OFF"), bit_col("is_auto_shrink_on", true),
                                 {"compatibility_level", std::uint8_t{160}}}},
                   SqlServerRow{{text_col("recovery_model_desc", "SIMPLE")}}});
  // A configuration row whose value is NULL is kept with an empty value, so the setting's name is
  // still listed.
  server.step("05_server_configuration",
              Rows{SqlServerRow{{text_col("name", "cost threshold for parallelism"), text_col("value_in_use", "5")}},
                   SqlServerRow{{text_col("name", "max degree of parallelism"), null_col("value_in_use")}}});
  // A NULL state is recorded as "OFF", the last of the expected settings.
  server.step("06_query_store_state", Rows{SqlServerRow{{null_col("actual_state_desc")}}});
  const Snapshot s = collected(server);
  const auto option = [](const char* name, const char* value) {
    return Setting{.name = name, .value = value, .unit = std::nullopt, .source = "database option"};
  };
  const auto config = [](const char* name, const char* value) {
    return Setting{.name = name, .value = value, .unit = std::nullopt, .source = "sp_configure"};
  };
  // Order is part of the check: database options first, then the server configuration, then the
  // Query Store state.
  EXPECT_EQ(s.settings, (std::vector<Setting>{option("recovery_model", "FULL"), option("auto_create_statistics", "true"),
                                              option("auto_update_statistics", "false"),
                                              option("read_committed_snapshot", "false"),
                                              option("snapshot_isolation", "OFF"), option("auto_shrink", "true"),
                                              option("compatibility_level", "160"),
                                              config("cost threshold for parallelism", "5"),
                                              config("max degree of parallelism", ""), option("query_store", "OFF")}));
}

// The two settings steps that follow are not sent once the options step has failed. The Query
// Store state is then unknown, and the collection goes on with the plan cache as if it were off.
TEST(SqlServerCollect, FailedOptionsStepGivesOneNoteAndThePlanCache) {
  ScriptedServer server = empty_server();
  server.step("04_database_options", fail("Invalid object name 'sys.databases'."));
  const Snapshot s = collected(server);
  EXPECT_TRUE(s.settings.empty());
  EXPECT_EQ(server.count(step_sql("05_server_configuration")), 0u);
  EXPECT_EQ(server.count(step_sql("06_query_store_state")), 0u);
  EXPECT_EQ(server.count(step_sql("16b_plan_cache", statement_limit())), 1u);
  ASSERT_EQ(s.notes.size(), 2u);
  // The detail is the server's own message, passed on without a prefix, and no remedy is offered.
  EXPECT_EQ(s.notes[0], (CollectionNote{.severity = NoteSeverity::degraded,
                                        .subject = "server and database settings",
                                        .detail = "Invalid object name 'sys.databases'.",
                                        .remedy = std::nullopt}));
  EXPECT_EQ(s.notes[1], query_store_off_note());
}

TEST(SqlServerCollect, QueryStoreChoice) {
  struct Case {
    const char* state;
    bool uses_query_store;
  };
  // Letter case is ignored but the rest must match exactly, so the trailing blank in the last row
  // rules Query Store out. READ_ONLY leads to the plan cache as well.
  const Case cases[] = {{"READ_WRITE", true}, {"read_write", true}, {"READ_ONLY", false}, {"OFF", false},
                        {"READ_WRITE ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ScriptedServer server = empty_server();
    server.step("06_query_store_state", query_store(c.state));
    const Snapshot s = collected(server);
    // Both sources are counted in each row, since the choice must be one or the other and not
    // both.
    EXPECT_EQ(server.count(step_sql("16a_query_store", statement_limit())), c.uses_query_store ? 1u : 0u);
    EXPECT_EQ(server.count(step_sql("16b_plan_cache", statement_limit())), c.uses_query_store ? 0u : 1u);
    // Read-write with no statements: no fall-back and nothing to remark.
    EXPECT_EQ(s.notes, c.uses_query_store ? std::vector<CollectionNote>{} : std::vector{query_store_off_note()});
  }
}

// The sizes step decides which tables exist, and the four steps after it only add details to
// tables found by schema and name.
TEST(SqlServerCollect, TablesAndColumns) {
  ScriptedServer server = empty_server();
  server.step("07_table_sizes",
              Rows{SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "Orders"),
                                 bigint_col("row_count", 1200), bigint_col("total_bytes", 81920),
                                 bigint_col("index_bytes", 16384)}},
                   SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "Notes")}}});
  // The length varies because its stored value is special: -1 and 0 give no length at all, while
  // 50 is kept as 50.
  const auto column = [](const char* table, const char* name, const char* type, SqlServerValue length) {
    return SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", table), text_col("column_name", name),
                         text_col("data_type", type), bit_col("is_nullable", true),
                         {"max_length", std::move(length)}, int_col("column_id", 1)}};
  };
  // The last two rows find no table: "Gone" was not listed, and "orders" differs in case from
  // "Orders". They are dropped without creating a table or a note.
  server.step("08_columns", Rows{column("Orders", "Body", "nvarchar", std::int16_t{-1}),
                                 column("Orders", "Code", "varchar", std::int16_t{50}),
                                 column("Orders", "Flag", "bit", std::int16_t{0}),
                                 column("Gone", "Orphan", "int", std::int16_t{4}),
                                 column("orders", "WrongCase", "int", std::int16_t{4})});
  // Names are enough here: a row for the table is what sets has_primary_key.
  server.step("09_primary_keys", Rows{SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "Orders")}}});
  server.step("10_statistics_freshness",
              Rows{SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "Orders"),
                                 time_col("last_updated", 2024, 1, 2, 3, 4), bigint_col("modification_counter", 900)}}});
  // The NULL lookup count turns into 0 because the table has a usage row.
  server.step("11_table_usage",
              Rows{SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "Orders"),
                                 int_col("full_scans", 40), null_col("index_lookups")}}});
  const Snapshot s = collected(server);
  ASSERT_EQ(s.tables.size(), 2u);
  const TableStat& orders = s.tables[0];
  EXPECT_EQ(orders, (TableStat{.schema = "dbo",
                               .name = "Orders",
                               .row_count = 1200,
                               .total_bytes = 81920,
                               .index_bytes = 16384,
                               .has_primary_key = true,
                               .columns = {{"Body", "nvarchar", true, std::nullopt},
                                           {"Code", "varchar", true, 50},
                                           {"Flag", "bit", true, std::nullopt}},
                               .full_scans = 40,
                               .index_lookups = 0,
                               .stats_updated = json::utc_from_civil(2024, 1, 2, 3, 4, 0, 0).value(),
                               .rows_modified_since_stats = 900}));
  // A table with nothing but its names keeps the record's defaults, and rows meant for "Orders"
  // have not leaked into it.
  EXPECT_EQ(s.tables[1], (TableStat{.schema = "dbo", .name = "Notes"}));
}

// With no tables to attach details to, the four steps that would add them are not sent, and the
// failure is told once under the sizes step's subject.
TEST(SqlServerCollect, FailedTableSizesSkipTheTableSteps) {
  ScriptedServer server = empty_server();
  server.step("07_table_sizes", fail("denied"));
  const Snapshot s = collected(server);
  for (const char* step : {"08_columns", "09_primary_keys", "10_statistics_freshness", "11_table_usage"}) {
    EXPECT_EQ(server.count(step_sql(step)), 0u) << step;
  }
  // front() is enough: notes come in step order, and the remark about the plan cache belongs to a
  // later step.
  EXPECT_EQ(s.notes.front(), (CollectionNote{.severity = NoteSeverity::degraded,
                                             .subject = "table sizes and row counts",
                                             .detail = "denied",
                                             .remedy = std::nullopt}));
}

// key_ordinal is 0 in each of these rows, so the column order that the tests expect is the order
// of the rows.
SqlServerRow index_column(const char* schema, const char* table, const char* index, const char* column, bool included) {
  return SqlServerRow{{text_col("schema_name", schema), text_col("table_name", table), text_col("index_name", index),
                       text_col("column_name", column), bit_col("is_included_column", included),
                       {"key_ordinal", std::uint8_t{0}}}};
}

// A plain index with zero counters and no recorded use; tests change the type or overwrite single
// columns by name.
SqlServerRow index_row(const char* schema, const char* table, const char* index, const char* type) {
  return SqlServerRow{{text_col("schema_name", schema), text_col("table_name", table), text_col("index_name", index),
                       text_col("type_desc", type), bit_col("is_unique", false), bit_col("is_primary_key", false),
                       bit_col("is_disabled", false), bit_col("has_filter", false), bigint_col("user_seeks", 0),
                       bigint_col("user_scans", 0), bigint_col("user_lookups", 0), bigint_col("user_updates", 0),
                       null_col("last_user_seek"), null_col("last_user_scan"), bigint_col("size_bytes", 0)}};
}

// Index columns and indexes arrive in two separate steps and are joined by schema, table and index
// name. The test covers that join, the generated definition and the flags taken from the row.
TEST(SqlServerCollect, Indexes) {
  ScriptedServer server = empty_server();
  // The included column sits between two key columns, so the lists must be separated by the flag
  // and not by position. The last two rows would both read "a.b.c.ix" if the names were simply
  // joined with dots.
  server.step("12_index_columns", Rows{index_column("dbo", "Orders", "IX_Customer", "CustomerId", false),
                                       index_column("dbo", "Orders", "IX_Customer", "Total", true),
                                       index_column("dbo", "Orders", "IX_Customer", "OrderDate", false),
                                       index_column("a.b", "c", "ix", "x", false),
                                       index_column("a", "b.c", "ix", "y", false)});
  SqlServerRow full{{text_col("schema_name", "dbo"), text_col("table_name", "Orders"), text_col("index_name", "IX_Customer"),
                     text_col("type_desc", "NONCLUSTERED"), bit_col("is_unique", true), bit_col("is_primary_key", false),
                     bit_col("is_disabled", true), bit_col("has_filter", true), bigint_col("user_seeks", 5),
                     bigint_col("user_scans", 6), bigint_col("user_lookups", 7), bigint_col("user_updates", 8),
                     time_col("last_user_seek", 2024, 3, 1), time_col("last_user_scan", 2024, 4, 1),
                     bigint_col("size_bytes", 65536)}};
  // The second row repeats the key of the first to show what happens to duplicates. The third uses
  // lower case and the fourth a longer type name, to pin down how the type is compared.
  server.step("13_indexes", Rows{full, index_row("dbo", "Orders", "IX_Customer", "NONCLUSTERED"),
                                 index_row("dbo", "Orders", "PK_Orders", "clustered"),
                                 index_row("dbo", "Orders", "CCI", "CLUSTERED COLUMNSTORE"),
                                 index_row("a.b", "c", "ix", "NONCLUSTERED"), index_row("a", "b.c", "ix", "HEAP")});
  const Snapshot s = collected(server);
  ASSERT_EQ(s.indexes.size(), 6u);
  // The filter flag shows up as is_partial. last_used is 1 April, the later of the seek in March
  // and the scan in April.
  EXPECT_EQ(s.indexes[0],
            (IndexStat{.schema = "dbo",
                       .table = "Orders",
                       .name = "IX_Customer",
                       .columns = {"CustomerId", "OrderDate"},
                       .included = {"Total"},
                       .definition = "CREATE UNIQUE INDEX [IX_Customer] ON [dbo].[Orders] ([CustomerId], [OrderDate]) "
                                     "INCLUDE ([Total]);",
                       .is_unique = true,
                       .is_primary_key = false,
                       .is_clustered = false,
                       .is_disabled = true,
                       .is_invalid = false,
                       .is_partial = true,
                       .size_bytes = 65536,
                       .seeks = 5,
                       .scans = 6,
                       .lookups = 7,
                       .updates = 8,
                       .last_used = json::utc_from_civil(2024, 4, 1, 0, 0, 0, 0).value()}));
  // The lists were handed to the first row with that key.
  EXPECT_TRUE(s.indexes[1].columns.empty());
  // A duplicate still produces a record and a definition, with an empty column list, and it is not
  // unique because its own row says so.
  EXPECT_EQ(s.indexes[1].definition, "CREATE INDEX [IX_Customer] ON [dbo].[Orders] ();");
  // "clustered" counts in lower case, but "CLUSTERED COLUMNSTORE" does not, so the whole text is
  // compared and not its beginning.
  EXPECT_TRUE(s.indexes[2].is_clustered);
  EXPECT_FALSE(s.indexes[3].is_clustered);
  // Names holding dots keep their own columns.
  EXPECT_EQ(s.indexes[4].columns, std::vector<std::string>{"x"});
  // A HEAP row is kept as an index record and gets its column like the others.
  EXPECT_EQ(s.indexes[5].columns, std::vector<std::string>{"y"});
  // The duplicate key and the odd names raise no note; the plan cache remark is the only one.
  EXPECT_TRUE(s.notes.size() == 1u && s.notes[0].subject == "slow query statistics");
}

TEST(SqlServerCollect, LastUsedIsTheLaterOfSeekAndScan) {
  struct Case {
    const char* what;
    // The column carries its own name, which the loop below uses to find the place it belongs to
    // in the prepared row.
    SqlServerColumn seek;
    SqlServerColumn scan;
    // No value at all when neither a seek nor a scan was recorded, which keeps an unused index
    // apart from one used at some early time.
    std::optional<UtcTime> expected;
  };
  const UtcTime march = json::utc_from_civil(2024, 3, 1, 0, 0, 0, 0).value();
  const UtcTime april = json::utc_from_civil(2024, 4, 1, 0, 0, 0, 0).value();
  const Case cases[] = {
      {"seek later", time_col("last_user_seek", 2024, 4, 1), time_col("last_user_scan", 2024, 3, 1), april},
      {"scan only", null_col("last_user_seek"), time_col("last_user_scan", 2024, 3, 1), march},
      {"seek only", time_col("last_user_seek", 2024, 3, 1), null_col("last_user_scan"), march},
      {"neither", null_col("last_user_seek"), null_col("last_user_scan"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server = empty_server();
    SqlServerRow row = index_row("dbo", "t", "ix", "NONCLUSTERED");
    // Only the two time columns are replaced; the rest of the row stays the same, so a difference
    // in the result comes from them.
    for (auto& col : row.columns) {
      if (col.name == c.seek.name) col.value = c.seek.value;
      if (col.name == c.scan.name) col.value = c.scan.value;
    }
    server.step("13_indexes", Rows{row});
    const Snapshot s = collected(server);
    ASSERT_EQ(s.indexes.size(), 1u);
    EXPECT_EQ(s.indexes[0].last_used, c.expected);
  }
}

TEST(SqlServerCollect, IndexStepFailures) {
  // One subject stands for both index steps. Both are scripted to fail with the same text, so a
  // single expected note serves for the two halves.
  const CollectionNote note{.severity = NoteSeverity::degraded,
                            .subject = "index usage statistics",
                            .detail = "columns denied",
                            .remedy = "GRANT VIEW DATABASE STATE TO [your_login];"};
  ScriptedServer columns_fail = empty_server();
  columns_fail.step("12_index_columns", fail("columns denied"));
  const Snapshot a = collected(columns_fail);
  // Without the column lists the index step is not even sent, so no index records with empty
  // columns appear.
  EXPECT_EQ(columns_fail.count(step_sql("13_indexes")), 0u);
  EXPECT_EQ(a.notes.front(), note);

  ScriptedServer indexes_fail = empty_server();
  // The columns step succeeds this time, so the failure comes from the second step; the columns
  // already read must not turn into index records.
  indexes_fail.step("12_index_columns", Rows{index_column("dbo", "t", "ix", "c", false)});
  indexes_fail.step("13_indexes", fail("columns denied"));
  const Snapshot b = collected(indexes_fail);
  EXPECT_TRUE(b.indexes.empty());
  EXPECT_EQ(b.notes.front(), note);
}

// The referenced table is the same in each row and the ordinal is fixed at 1, so column order
// within a constraint follows the row order.
SqlServerRow fk_row(const char* name, const char* schema, const char* table, const char* column) {
  return SqlServerRow{{text_col("fk_name", name), text_col("schema_name", schema), text_col("table_name", table),
                       text_col("column_name", column), text_col("ref_schema", "dbo"),
                       text_col("ref_table", "Customers"), int_col("constraint_column_id", 1)}};
}

TEST(SqlServerCollect, ForeignKeysGroupByConstraint) {
  ScriptedServer server = empty_server();
  server.step("14_foreign_keys", Rows{fk_row("FK_Customer", "dbo", "Orders", "CustomerId"),
                                      fk_row("FK_Customer", "sales", "Invoices", "CustomerId"),
                                      fk_row("FK_Customer", "dbo", "Orders", "Region"),
                                      fk_row("FK_Other", "dbo", "Lines", "OrderId")});
  const Snapshot s = collected(server);
  EXPECT_EQ(s.foreign_keys,
            (std::vector<ForeignKey>{
                {"FK_Customer", "dbo", "Orders", {"CustomerId", "Region"}, "dbo", "Customers"},
                {"FK_Customer", "sales", "Invoices", {"CustomerId"}, "dbo", "Customers"},
                {"FK_Other", "dbo", "Lines", {"OrderId"}, "dbo", "Customers"},
            }));
}

TEST(SqlServerCollect, MissingIndexHints) {
  ScriptedServer server = empty_server();
  // Column lists arrive as one text of bracketed names: "[CustomerId], [OrderDate]" becomes two
  // names without brackets, and an empty text becomes an empty list, not a list with one empty
  // name.
  server.step("15_missing_indexes",
              Rows{SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "Orders"),
                                 text_col("equality_columns", "[CustomerId], [OrderDate]"),
                                 text_col("inequality_columns", ""), text_col("included_columns", "[Total]"),
                                 bigint_col("user_seeks", 1500), bigint_col("user_scans", 2),
                                 float_col("avg_total_user_cost", 12.5), float_col("avg_user_impact", 91.0),
                                 time_col("last_user_seek", 2024, 4, 30)}},
                   SqlServerRow{{null_col("schema_name")}}});
  const Snapshot s = collected(server);
  EXPECT_EQ(s.missing_index_hints,
            (std::vector<MissingIndexHint>{
                {.schema = "dbo",
                 .table = "Orders",
                 .equality_columns = {"CustomerId", "OrderDate"},
                 .inequality_columns = {},
                 .included_columns = {"Total"},
                 .user_seeks = 1500,
                 .user_scans = 2,
                 .avg_total_user_cost = 12.5,
                 .avg_user_impact = 91.0,
                 .last_user_seek = json::utc_from_civil(2024, 4, 30, 0, 0, 0, 0).value()},
                {},
            }));
}

// Twelve statements are returned but plans are fetched for the first ten only, which limits the
// extra queries to ten. The others stay in the Snapshot without a plan.
TEST(SqlServerCollect, QueryStoreSendsTenPlanQueries) {
  ScriptedServer server = empty_server();
  server.step("06_query_store_state", query_store("READ_WRITE"));
  server.on(step_sql("16a_query_store", statement_limit()), query_store_statements(12));
  for (int i = 0; i < 12; ++i) {
    const std::string id = std::to_string(100 + i);
    // The row at index 1 gets an empty answer, a plan query that succeeds but finds nothing.
    server.on(qs_plan_sql(id), i == 1 ? Rows{} : Rows{SqlServerRow{{{"query_plan", SqlXml{"<plan " + id + "/>"}}}}});
  }
  // Set after the loop so that it takes the place of the answer given there for id 102.
  server.on(qs_plan_sql("102"), fail("plan denied"));
  const Snapshot s = collected(server);
  ASSERT_EQ(s.statements.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::string id = std::to_string(100 + i);
    EXPECT_EQ(s.statements[i].id, id);
    EXPECT_EQ(server.count(qs_plan_sql(id)), i < 10 ? 1u : 0u);
    // Of the ten queried, index 1 had no row and index 2 was refused, so both end without a plan,
    // just like indexes 10 and 11, which were not asked for.
    const bool has_plan = i < 10 && i != 1 && i != 2;
    EXPECT_EQ(s.statements[i].plan, has_plan ? std::optional<std::string>("<plan " + id + "/>") : std::nullopt);
  }
  // Neither the empty nor the refused plan query leaves a note; a missing plan is the only trace.
  EXPECT_TRUE(s.notes.empty());
}

// Shows how each kind of value is converted. The decimal 92500 with scale 3 is 92.5 ms. For
// counts, 10.9 becomes 10 and -2.5 becomes -2, both cut towards zero, and 1e19 is held at the
// largest signed 64-bit value, 9223372036854775807. The local time 12:00 at +120 minutes becomes
// 10:00 UTC.
TEST(SqlServerCollect, QueryStoreRow) {
  ScriptedServer server = empty_server();
  server.step("06_query_store_state", query_store("READ_WRITE"));
  server.on(step_sql("16a_query_store", statement_limit()),
            Rows{SqlServerRow{{bigint_col("query_id", 7), text_col("query_sql_text", "SELECT 1"), bigint_col("calls", 4),
                               float_col("total_ms", 20.0), float_col("mean_ms", 5.0), decimal_col("max_ms", "92500", 3),
                               float_col("rows_returned", 10.9), float_col("logical_reads", 1e19),
                               float_col("physical_reads", -2.5), float_col("cpu_ms", 3.25),
                               {"last_execution",
                                SqlDateTimeOffset{.local = {.year = 2024, .month = 5, .day = 1, .hour = 12},
                                                  .offset_minutes = 120}}}},
                 SqlServerRow{{null_col("query_id")}}});
  // The plan arrives as an SqlXml value and is stored in the statement as plain text.
  server.on(qs_plan_sql("7"), Rows{SqlServerRow{{{"query_plan", SqlXml{"<p/>"}}}}});
  // The empty id makes the plan query invalid; it fails and is forgotten.
  server.on(qs_plan_sql(""), fail("Incorrect syntax near the keyword 'ORDER'."));
  const Snapshot s = collected(server);
  ASSERT_EQ(s.statements.size(), 2u);
  EXPECT_EQ(s.statements[0], (Statement{.id = "7",
                                        .text = "SELECT 1",
                                        .calls = 4,
                                        .total_time_ms = 20.0,
                                        .mean_time_ms = 5.0,
                                        .max_time_ms = 92.5,
                                        .rows_returned = 10,
                                        .logical_reads = 9223372036854775807,
                                        .physical_reads = -2,
                                        .temp_bytes = std::nullopt,
                                        .cpu_time_ms = 3.25,
                                        .plan = "<p/>",
                                        .last_execution = kCollectedAt}));
  // A row with a NULL id still takes its place in the list, as a statement of defaults.
  EXPECT_EQ(s.statements[1], Statement{});
  // The plan query goes out for the empty id as well, so a test that returns such a row has to
  // script an answer for it.
  EXPECT_EQ(server.count(qs_plan_sql("")), 1u);
  EXPECT_TRUE(s.notes.empty());
}

TEST(SqlServerCollect, UnreadableQueryStoreFallsBackToThePlanCache) {
  // Says that Query Store is enabled but unreadable, so the advice to switch it on is left out and
  // there is no remedy.
  const CollectionNote fell_back{.severity = NoteSeverity::info,
                                 .subject = "slow query statistics",
                                 .detail = "Query Store is enabled but could not be read; fell back to the plan cache.",
                                 .remedy = std::nullopt};
  struct Case {
    const char* what;
    // Holds either rows or a failure, so one table covers a fall-back that works and one that does
    // not.
    Answer plan_cache;
    std::vector<std::string> ids;
    std::vector<CollectionNote> notes;
  };
  const Case cases[] = {
      {"plan cache readable", Rows{SqlServerRow{{text_col("query_hash", "0xAB")}}}, {"0xAB"}, {fell_back}},
      {"plan cache denied too", fail("VIEW SERVER STATE permission was denied on object 'server'."), {},
       {fell_back,
        {.severity = NoteSeverity::degraded,
         .subject = "slow query statistics",
         .detail = "VIEW SERVER STATE permission was denied on object 'server'.",
         .remedy = "Turn on Query Store (ALTER DATABASE \xE2\x80\xA6 SET QUERY_STORE = ON), or GRANT VIEW SERVER STATE "
                   "for the plan cache."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server = empty_server();
    server.step("06_query_store_state", query_store("READ_WRITE"));
    // The state above says READ_WRITE while the read itself fails, which is what sets this path
    // apart from Query Store being off.
    server.on(step_sql("16a_query_store", statement_limit()), fail("Invalid object name 'sys.query_store_query'."));
    server.on(step_sql("16b_plan_cache", statement_limit()), c.plan_cache);
    const Snapshot s = collected(server);
    std::vector<std::string> ids;
    for (const Statement& st : s.statements) ids.push_back(st.id);
    // The id list shows which source supplied the statements, since only the plan cache was given
    // a readable row.
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(s.notes, c.notes);
  }
}

// Covers the second statement source, where numbers come as decimals and integers and the plan is
// part of each row. The decimal 1500 with scale 3 is 1.5 ms, and the NULL physical_reads stays
// without a value instead of turning into 0.
TEST(SqlServerCollect, PlanCacheRows) {
  ScriptedServer server = empty_server();
  Rows rows;
  for (int n = 0; n < 12; ++n) {
    // One row lacks its hash, to show the id that is made up in its place.
    SqlServerRow r{{n == 3 ? null_col("query_hash") : text_col("query_hash", "0x" + std::to_string(n)),
                    text_col("statement_text", "SELECT " + std::to_string(n)), bigint_col("calls", 2),
                    decimal_col("total_ms", "1500", 3), decimal_col("mean_ms", "750", 3), decimal_col("max_ms", "1000", 3),
                    bigint_col("rows_returned", 9), bigint_col("logical_reads", 100), null_col("physical_reads"),
                    decimal_col("cpu_ms", "250", 3), time_col("last_execution", 2024, 5, 1, 9),
                    {"query_plan", SqlXml{"<plan/>"}}}};
    rows.push_back(std::move(r));
  }
  server.on(step_sql("16b_plan_cache", statement_limit()), rows);
  const Snapshot s = collected(server);
  ASSERT_EQ(s.statements.size(), 12u);
  // The made-up id uses the row's position counted from 0, so the fourth row becomes "stmt-3".
  EXPECT_EQ(s.statements[3].id, "stmt-3");
  EXPECT_EQ(s.statements[0], (Statement{.id = "0x0",
                                        .text = "SELECT 0",
                                        .calls = 2,
                                        .total_time_ms = 1.5,
                                        .mean_time_ms = 0.75,
                                        .max_time_ms = 1.0,
                                        .rows_returned = 9,
                                        .logical_reads = 100,
                                        .physical_reads = std::nullopt,
                                        .temp_bytes = std::nullopt,
                                        .cpu_time_ms = 0.25,
                                        .plan = "<plan/>",
                                        .last_execution = json::utc_from_civil(2024, 5, 1, 9, 0, 0, 0).value()}));
  // Each of the twelve rows carries a plan, yet only the first ten keep theirs: index 9 is the
  // last with a plan and index 10 the first without.
  EXPECT_EQ(s.statements[9].plan, "<plan/>");
  EXPECT_EQ(s.statements[10].plan, std::nullopt);
  EXPECT_EQ(s.statements[11].plan, std::nullopt);
}

// Both statement sources and the running requests keep a CREATE/ALTER LOGIN as it was typed.
TEST(SqlServerCollect, PasswordLiteralsNeverReachTheRecords) {
  const std::string create = "CREATE LOGIN app WITH PASSWORD = N'hunter2', CHECK_POLICY = ON";
  // The N before the literal disappears with it, the mask has a fixed form, and the option after
  // the comma is kept as it was.
  const std::string masked = "CREATE LOGIN app WITH PASSWORD = '********', CHECK_POLICY = ON";
  // An ordinary query that compares a column named password must come through unchanged, so the
  // masking cannot simply look for the word and a literal.
  const std::string query = "SELECT id FROM users WHERE password = 'kept'";
  // Holds two literals in one statement, so stopping after the first would leave the old password
  // readable.
  const auto requests = Rows{SqlServerRow{{{"session_id", std::int16_t{61}},
                                           text_col("query_text", "ALTER LOGIN app WITH PASSWORD = 'new' OLD_PASSWORD = 'old'")}}};
  struct Case {
    const char* what;
    // Each source needs different steps scripted, so the row carries a function that prepares the
    // server instead of plain data.
    std::function<void(ScriptedServer&)> script;
  };
  const Case cases[] = {
      {"query store",
       [&](ScriptedServer& server) {
         server.step("06_query_store_state", query_store("READ_WRITE"));
         server.on(step_sql("16a_query_store", statement_limit()),
                   Rows{SqlServerRow{{bigint_col("query_id", 7), text_col("query_sql_text", create)}},
                        SqlServerRow{{bigint_col("query_id", 8), text_col("query_sql_text", query)}}});
         // Both ids are among the statements whose plans are fetched, so their plan queries need
         // answers too.
         server.on(qs_plan_sql("7"), Rows{});
         server.on(qs_plan_sql("8"), Rows{});
       }},
      {"plan cache",
       [&](ScriptedServer& server) {
         server.on(step_sql("16b_plan_cache", statement_limit()),
                   Rows{SqlServerRow{{text_col("query_hash", "0x01"), text_col("statement_text", create)}},
                        SqlServerRow{{text_col("query_hash", "0x02"), text_col("statement_text", query)}}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server = empty_server();
    c.script(server);
    // Added in both runs, because the running requests are read whichever statement source is
    // used.
    server.step("18_running_requests", requests);
    const Snapshot s = collected(server);
    ASSERT_EQ(s.statements.size(), 2u);
    EXPECT_EQ(s.statements[0].text, masked);
    EXPECT_EQ(s.statements[1].text, query);
    ASSERT_EQ(s.sessions.size(), 1u);
    EXPECT_EQ(s.sessions[0].query, "ALTER LOGIN app WITH PASSWORD = '********' OLD_PASSWORD = '********'");
  }
}

TEST(SqlServerCollect, WaitsAndSessions) {
  ScriptedServer server = empty_server();
  // The second row has no time or count and a NULL signal time. The first two fall back to 0,
  // while the signal time stays absent, so "not known" remains distinct from zero there.
  server.step("17_waits", Rows{SqlServerRow{{text_col("wait_type", "LCK_M_X"), bigint_col("wait_time_ms", 90000),
                                             bigint_col("waiting_tasks_count", 12), bigint_col("signal_wait_time_ms", 15)}},
                               SqlServerRow{{text_col("wait_type", "CXPACKET"), null_col("signal_wait_time_ms")}}});
  // The blocker is a parameter because 0 means that nobody blocks: session 61 reports "57" as its
  // blocker and session 62 reports none.
  const auto request = [](std::int16_t id, std::int16_t blocker) {
    return SqlServerRow{{{"session_id", id}, text_col("status", "suspended"), text_col("wait_type", "LCK_M_S"),
                         {"blocking_session_id", blocker}, int_col("duration_seconds", 42),
                         text_col("query_text", "UPDATE Orders SET Total = 0")}};
  };
  server.step("18_running_requests", Rows{request(61, 57), request(62, 0), SqlServerRow{{null_col("session_id")}}});
  const Snapshot s = collected(server);
  EXPECT_EQ(s.waits, (std::vector<WaitStat>{{"LCK_M_X", 90000.0, 12, 15.0}, {"CXPACKET", 0.0, 0, std::nullopt}}));
  // The row with a NULL session id is kept as well, with an empty id and status, a duration of 0
  // and no optional values.
  EXPECT_EQ(s.sessions,
            (std::vector<SessionInfo>{
                {"61", "suspended", 42.0, "UPDATE Orders SET Total = 0", "57", "LCK_M_S"},
                {"62", "suspended", 42.0, "UPDATE Orders SET Total = 0", std::nullopt, "LCK_M_S"},
                {"", "", 0.0, std::nullopt, std::nullopt, std::nullopt},
            }));
}

// One failure in each group of steps shows that a failure does not stop the later groups, and that
// the notes keep the order of the steps instead of being sorted by severity.
TEST(SqlServerCollect, EveryNoteInStepOrder) {
  ScriptedServer server = empty_server();
  // Failing the options also hides the Query Store state, which sends the collection to the plan
  // cache. That is why the remark about it appears among the expected notes.
  server.step("04_database_options", fail("e4"));
  server.step("07_table_sizes", fail("e7"));
  server.step("12_index_columns", fail("e12"));
  server.step("14_foreign_keys", fail("e14"));
  server.step("15_missing_indexes", fail("e15"));
  // Scripted through `on`, because this step's text includes the statement limit.
  server.on(step_sql("16b_plan_cache", statement_limit()), fail("e16"));
  server.step("17_waits", fail("e17"));
  server.step("18_running_requests", fail("e18"));
  const Snapshot s = collected(server);
  const auto degraded = [](const char* subject, const char* detail, std::optional<std::string> remedy) {
    return CollectionNote{.severity = NoteSeverity::degraded, .subject = subject, .detail = detail, .remedy = remedy};
  };
  // Nine notes from eight failures: the remark about the plan cache precedes the failure of the
  // plan cache itself. Remedies appear only where a permission or an option could help.
  EXPECT_EQ(s.notes,
            (std::vector<CollectionNote>{
                degraded("server and database settings", "e4", std::nullopt),
                degraded("table sizes and row counts", "e7", std::nullopt),
                degraded("index usage statistics", "e12", "GRANT VIEW DATABASE STATE TO [your_login];"),
                degraded("foreign keys", "e14", std::nullopt),
                degraded("SQL Server's own missing-index suggestions", "e15", "GRANT VIEW SERVER STATE TO [your_login];"),
                query_store_off_note(),
                degraded("slow query statistics", "e16",
                         "Turn on Query Store (ALTER DATABASE \xE2\x80\xA6 SET QUERY_STORE = ON), or GRANT VIEW SERVER "
                         "STATE for the plan cache."),
                degraded("wait statistics", "e17", "GRANT VIEW SERVER STATE TO [your_login];"),
                degraded("running sessions and blocking", "e18", std::nullopt),
            }));
}

// These steps add detail that the Snapshot can do without, so their failures leave no note. The
// table sizes step is left to succeed, since otherwise the four table steps listed here would not
// be sent.
TEST(SqlServerCollect, SilentStepsAddNoNotes) {
  ScriptedServer server = empty_server();
  for (const char* step : {"02_host_facts", "05_server_configuration", "06_query_store_state", "08_columns",
                           "09_primary_keys", "10_statistics_freshness", "11_table_usage"}) {
    server.step(step, fail("denied"));
  }
  const Snapshot s = collected(server);
  // The one subject left is the remark on using the plan cache, which follows from the unreadable
  // Query Store state and is not a report of that failure.
  EXPECT_EQ(note_subjects(s), std::vector<std::string>{"slow query statistics"});
}

}  // namespace
}  // namespace td
