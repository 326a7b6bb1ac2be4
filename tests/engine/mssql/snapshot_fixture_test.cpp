// A whole collection from scripted rows, kept as a snapshot file, and what the analysis makes of it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/mssql/collect.h"
#include "engine/mssql/scripted.h"
#include "json/text.h"
#include "json/value.h"
#include "snapshot/file.h"
#include "support/dev_tool.h"
#include "support/files.h"

namespace td {
namespace {

using testing::bigint_col;
using testing::bit_col;
using testing::empty_server;
using testing::float_col;
using testing::int_col;
using testing::null_col;
using testing::Rows;
using testing::ScriptedServer;
using testing::statement_limit;
using testing::text_col;
using testing::time_col;

// Builds one scripted database whose rows are picked to set off known rules, and checks it from
// both ends. The first test collects it through ScriptedServer, encodes the snapshot and compares
// the bytes with the kept file. The second runs the analyse command of the developer tool on that
// file and compares the rule ids it reports. The file is what joins them: a change in collecting
// or encoding shows in the first test, a change in the rules in the second. The row builders
// supply the column names and value types that the steps in scripted_shop share.
constexpr const char* kFixture = "engine/mssql/scripted-snapshot.json";
// The clock of the collection and the --now of the analysis are both this moment, so ages do not
// depend on the day the tests run.
constexpr const char* kNow = "2024-05-01T10:00:00Z";

// Sizes are given in pages of 8192 bytes and scripted in bytes: 24000 pages become 196608000. The
// index pages fill their own column and are not added to the total.
SqlServerRow table(const char* name, std::int64_t rows, std::int64_t pages, std::int64_t index_pages) {
  return SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", name), bigint_col("row_count", rows),
                       bigint_col("total_bytes", pages * 8192), bigint_col("index_bytes", index_pages * 8192)}};
}

// The length is passed in braces as a 16-bit value because int_col would make it 32-bit, a
// different value type. It counts bytes, so 200 for an nvarchar column means 100 characters, and
// -1 means nvarchar(max).
SqlServerRow column(const char* table, const char* name, const char* type, bool nullable, std::int16_t length, int id) {
  return SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", table), text_col("column_name", name),
                       text_col("data_type", type), bit_col("is_nullable", nullable), {"max_length", length},
                       int_col("column_id", id)}};
}

// The two columns that name a table. A caller whose step returns more appends them to the row, as
// the statistics and usage steps do.
SqlServerRow same_table(const char* table) {
  return SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", table)}};
}

// The ordinal is fixed at 1 and the column is marked as a key column, so this describes
// single-column indexes; a second column for the same index would repeat the ordinal.
SqlServerRow index_column(const char* table, const char* index, const char* column) {
  return SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", table), text_col("index_name", index),
                       text_col("column_name", column), bit_col("is_included_column", false),
                       {"key_ordinal", std::uint8_t{1}}}};
}

// One flag fills both is_unique and is_primary_key, so a unique index that is not the primary key
// cannot be described here. The size is the same for each index: 4096 pages, or 33554432 bytes.
SqlServerRow index(const char* table, const char* name, const char* type, bool primary, bool disabled,
                   std::int64_t seeks, std::int64_t updates) {
  return SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", table), text_col("index_name", name),
                       text_col("type_desc", type), bit_col("is_unique", primary), bit_col("is_primary_key", primary),
                       bit_col("is_disabled", disabled), bit_col("has_filter", false), bigint_col("user_seeks", seeks),
                       bigint_col("user_scans", 0), bigint_col("user_lookups", 0), bigint_col("user_updates", updates),
                       time_col("last_user_seek", 2024, 4, 30, 8), null_col("last_user_scan"),
                       bigint_col("size_bytes", 4096 * 8192)}};
}

// A database built to trip the SQL Server rules: auto-shrink on and auto-update off, the default
// parallelism threshold, Query Store off, a large table without a primary key and with a server
// suggestion, stale statistics, a disabled index, an unindexed foreign key, one slow SELECT * that
// reads far more pages than it returns, lock-heavy waits and a blocked request.
ScriptedServer scripted_shop() {
  // The base server already answers the steps, so only the ones of interest are replaced below.
  // Answers are kept under their SQL text and a later one overwrites an earlier one. Step 16a
  // keeps its empty answer, in line with the Query Store being off, and the slow query comes from
  // the plan cache step 16b.
  ScriptedServer s = empty_server();
  s.step("02_host_facts", Rows{SqlServerRow{{int_col("cpu_count", 8), bigint_col("memory_mb", 32768),
                                            int_col("uptime_seconds", 720000)}}});
  s.step("04_database_options",
         Rows{SqlServerRow{{text_col("recovery_model_desc", "FULL"), bit_col("is_auto_create_stats_on", true),
                            bit_col("is_auto_update_stats_on", false), bit_col("is_read_committed_snapshot_on", false),
                            text_col("snapshot_isolation_state_desc", "OFF"), bit_col("is_auto_shrink_on", true),
                            {"compatibility_level", std::uint8_t{160}}}}});
  // Values of settings are scripted as text, numbers included. 5 is SQL Server's default for the
  // parallelism threshold; raising it here would take MSSQL.COST_THRESHOLD_DEFAULT out of the
  // findings.
  s.step("05_server_configuration",
         Rows{SqlServerRow{{text_col("name", "cost threshold for parallelism"), text_col("value_in_use", "5")}},
              SqlServerRow{{text_col("name", "max degree of parallelism"), text_col("value_in_use", "0")}},
              SqlServerRow{{text_col("name", "max server memory (MB)"), text_col("value_in_use", "2147483647")}},
              SqlServerRow{{text_col("name", "optimize for ad hoc workloads"), text_col("value_in_use", "0")}}});
  s.step("06_query_store_state", Rows{SqlServerRow{{text_col("actual_state_desc", "OFF")}}});
  s.step("07_table_sizes", Rows{table("Orders", 250000, 24000, 6000), table("AuditLog", 60000, 9000, 0),
                                table("Customers", 5000, 300, 40)});
  // The rows run by column id across the three tables, not table by table, so columns land in the
  // right table only if they are matched by table name.
  s.step("08_columns", Rows{column("Orders", "OrderId", "int", false, 4, 1),
                            column("AuditLog", "EventDate", "datetime2", false, 8, 1),
                            column("Customers", "CustomerId", "int", false, 4, 1),
                            column("Orders", "CustomerId", "int", false, 4, 2),
                            column("AuditLog", "Message", "nvarchar", true, -1, 2),
                            column("Customers", "Name", "nvarchar", false, 200, 2),
                            column("Orders", "Status", "varchar", false, 20, 3)});
  // AuditLog is left out on purpose: this absence is what makes it the table without a primary
  // key.
  s.step("09_primary_keys", Rows{same_table("Orders"), same_table("Customers")});
  // Last updated on 2024-03-01, 61 days before kNow, with 150000 changes against the 250000 rows
  // of Orders, or 60 percent.
  SqlServerRow stats = same_table("Orders");
  stats.columns.push_back(time_col("last_updated", 2024, 3, 1, 2));
  stats.columns.push_back(bigint_col("modification_counter", 150000));
  s.step("10_statistics_freshness", Rows{stats});
  SqlServerRow usage = same_table("Orders");
  usage.columns.push_back(bigint_col("full_scans", 20));
  usage.columns.push_back(bigint_col("index_lookups", 90000));
  s.step("11_table_usage", Rows{usage});
  // No index has CustomerId of Orders as its key, which leaves FK_Orders_Customers without one.
  // Adding such an index would remove FOREIGN_KEY_NOT_INDEXED from the findings.
  s.step("12_index_columns", Rows{index_column("Orders", "PK_Orders", "OrderId"),
                                  index_column("Customers", "PK_Customers", "CustomerId"),
                                  index_column("Orders", "IX_Orders_Status", "Status")});
  s.step("13_indexes", Rows{index("Orders", "PK_Orders", "CLUSTERED", true, false, 90000, 4000),
                            index("Orders", "IX_Orders_Status", "NONCLUSTERED", false, true, 0, 0),
                            index("Customers", "PK_Customers", "CLUSTERED", true, false, 7000, 50)});
  s.step("14_foreign_keys",
         Rows{SqlServerRow{{text_col("fk_name", "FK_Orders_Customers"), text_col("schema_name", "dbo"),
                            text_col("table_name", "Orders"), text_col("column_name", "CustomerId"),
                            text_col("ref_schema", "dbo"), text_col("ref_table", "Customers"),
                            int_col("constraint_column_id", 1)}}});
  // The suggestion is for EventDate, the column the slow query below filters on, so the two
  // describe the same problem. The absent inequality columns are empty text here, not NULL.
  s.step("15_missing_indexes",
         Rows{SqlServerRow{{text_col("schema_name", "dbo"), text_col("table_name", "AuditLog"),
                            text_col("equality_columns", "[EventDate]"), text_col("inequality_columns", ""),
                            text_col("included_columns", "[Message]"), bigint_col("user_seeks", 5000),
                            bigint_col("user_scans", 0), float_col("avg_total_user_cost", 40.0),
                            float_col("avg_user_impact", 85.0), time_col("last_user_seek", 2024, 4, 30, 9)}}});
  // The text must be filled with the same limit the collector uses, or this answer would sit under
  // a text that is never sent. The figures agree with each other: 360000 ms over 1200 calls is the
  // mean of 300 ms, and 10800000 reads are 9000 a call, as many as AuditLog has pages. Against
  // 48000 rows returned that is 225 reads per row.
  s.on(testing::step_sql("16b_plan_cache", statement_limit()),
       Rows{SqlServerRow{{text_col("query_hash", "0x1A2B3C4D5E6F7081"),
                          text_col("statement_text", "SELECT * FROM dbo.AuditLog WHERE EventDate >= @from"),
                          bigint_col("calls", 1200), testing::decimal_col("total_ms", "360000000", 3),
                          testing::decimal_col("mean_ms", "300000", 3), testing::decimal_col("max_ms", "2100000", 3),
                          bigint_col("rows_returned", 48000), bigint_col("logical_reads", 10800000),
                          bigint_col("physical_reads", 12000), testing::decimal_col("cpu_ms", "90000000", 3),
                          time_col("last_execution", 2024, 5, 1, 9, 55), null_col("query_plan")}}});
  // The waits add up to 1000000 ms, of which the lock wait is 400000, or 40 percent. Changing one
  // row shifts the share of the others.
  s.step("17_waits",
         Rows{SqlServerRow{{text_col("wait_type", "LCK_M_X"), bigint_col("wait_time_ms", 400000),
                            bigint_col("waiting_tasks_count", 1800), bigint_col("signal_wait_time_ms", 2000)}},
              SqlServerRow{{text_col("wait_type", "PAGEIOLATCH_SH"), bigint_col("wait_time_ms", 300000),
                            bigint_col("waiting_tasks_count", 90000), bigint_col("signal_wait_time_ms", 900)}},
              SqlServerRow{{text_col("wait_type", "CXPACKET"), bigint_col("wait_time_ms", 300000),
                            bigint_col("waiting_tasks_count", 40000), bigint_col("signal_wait_time_ms", 4000)}}});
  // Session 61 waits for session 57, which is itself running and has 0 as its blocker, so the
  // chain has one blocked request and one head.
  s.step("18_running_requests",
         Rows{SqlServerRow{{{"session_id", std::int16_t{61}}, text_col("status", "suspended"),
                            text_col("wait_type", "LCK_M_X"), {"blocking_session_id", std::int16_t{57}},
                            int_col("duration_seconds", 120),
                            text_col("query_text", "UPDATE dbo.Orders SET Status = 'shipped' WHERE OrderId = @id")}},
              SqlServerRow{{{"session_id", std::int16_t{57}}, text_col("status", "running"), null_col("wait_type"),
                            {"blocking_session_id", std::int16_t{0}}, int_col("duration_seconds", 400),
                            text_col("query_text", "UPDATE dbo.Orders SET Status = 'hold'")}}});
  return s;
}

TEST(SqlServerSnapshotFixture, ScriptedCollectionMatchesTheFixtureFile) {
  // The function returned by seam() holds a pointer to this object, so the server has to be a
  // named local that outlives the collection.
  ScriptedServer server = scripted_shop();
  auto now = json::parse_rfc3339(kNow);
  ASSERT_TRUE(now.has_value());
  // The clock is passed in, so times taken from it are the same on each run and the encoded bytes
  // can be compared whole.
  auto snapshot = collect_sql_server(server.seam(), "Shop", [&] { return *now; });
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  auto bytes = encode_snapshot_file(*snapshot);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string path = std::string(TD_FIXTURES) + "/" + kFixture;
  // Set TD_UPDATE_FIXTURES=1 to write the file again after a deliberate change; review the diff.
  if (const char* update = std::getenv("TD_UPDATE_FIXTURES"); update != nullptr && std::string(update) == "1") {
    // The stream is a temporary, closed at the end of this statement, so the read below sees the
    // complete file.
    std::ofstream(path, std::ios::binary) << *bytes;
  }
  // Bytes are compared, not parsed values, so a change in key order, number format or white space
  // fails here too.
  EXPECT_EQ(*bytes, testing::read_file_bytes(path));
}

TEST(SqlServerSnapshotFixture, AnalysesIntoTheFindingsItWasBuiltFor) {
  // Reads the kept file, not the collection of the test above, so it can run alone. A failed run
  // shows what the tool wrote to its error output.
  const testing::ToolRun r =
      testing::run_dev_tool({"analyse", std::string(TD_FIXTURES) + "/" + kFixture, "--now", kNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto result = json::parse_value(r.out);
  ASSERT_TRUE(result.has_value()) << result.error();
  const json::Value* findings = result->find("findings");
  ASSERT_NE(findings, nullptr);
  // A multiset keeps duplicates, which a set would hide, and makes the order of the findings in
  // the output irrelevant.
  std::multiset<std::string> rules;
  for (const json::Value& f : findings->items) {
    if (const json::Value* id = f.find("rule_id")) rules.insert(id->text);
  }
  // Exactly these: a rule that stops firing, fires twice or fires on something the rows were not
  // built for all show here.
  EXPECT_EQ(rules, (std::multiset<std::string>{
                       "MSSQL.QUERY_STORE_OFF", "MSSQL.AUTO_UPDATE_STATS_OFF", "MSSQL.AUTO_SHRINK_ON",
                       "MSSQL.COST_THRESHOLD_DEFAULT", "MSSQL.MISSING_INDEX", "FOREIGN_KEY_NOT_INDEXED",
                       "MSSQL.DISABLED_INDEX", "MSSQL.STALE_STATISTICS", "TABLE_WITHOUT_PRIMARY_KEY", "SLOW_QUERY",
                       "HIGH_READ_AMPLIFICATION", "SELECT_STAR", "BLOCKED_SESSION", "MSSQL.HIGH_LOCK_WAITS"}));
}

}  // namespace
}  // namespace td
