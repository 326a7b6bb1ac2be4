/*
 * Builds a Snapshot of one database by sending a fixed series of catalog and statistics queries
 * through the caller's query function and turning the rows into neutral structs. Only the version
 * query can fail the whole collection. Failures in the main query of a later step become notes on
 * the snapshot and the next step still runs. The steps share the Snapshot and depend on its order:
 * tables are filled before details are attached to them, and the statement step reads the
 * query_store setting left by the settings step. Column aliases in the SQL texts are the keys the
 * readers look up, so both must change together.
 */
#include "engine/mssql/collect.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "engine/mssql/rows.h"
#include "engine/redact/passwords.h"
#include "json/text.h"
#include "rules/text.h"
#include "snapshot/notes.h"

namespace td {
namespace {

// The texts sent, one per step; the three with "{}" are filled in place.
constexpr std::string_view kVersionSql =
    "SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)) AS version, "
    "CAST(SERVERPROPERTY('Edition') AS nvarchar(128)) AS edition";

// Memory is reported in kilobytes, so 16777216 becomes 16384 MB. The uptime matters because the
// server's usage and wait counters restart with the instance; it becomes the length of the
// statistics window.
constexpr std::string_view kHostFactsSql =
    "SELECT cpu_count, physical_memory_kb / 1024 AS memory_mb, DATEDIFF(SECOND, "
    "sqlserver_start_time, GETDATE()) AS uptime_seconds FROM sys.dm_os_sys_info";

// DB_ID() without an argument is the database the session is in, so this returns the row of the
// connected database and the caller need not put its name into the text.
constexpr std::string_view kDatabaseOptionsSql =
    "SELECT recovery_model_desc, is_auto_create_stats_on, is_auto_update_stats_on, "
    "is_read_committed_snapshot_on, snapshot_isolation_state_desc, is_auto_shrink_on, "
    "compatibility_level FROM sys.databases WHERE database_id = DB_ID()";

// value_in_use is a sql_variant, cast to text because a Setting holds its value as a string. It is
// the value the server runs with, which can differ from one configured but not yet applied.
constexpr std::string_view kServerConfigurationSql =
    "SELECT name, CAST(value_in_use AS nvarchar(64)) AS value_in_use FROM sys.configurations WHERE "
    "name IN ('max degree of parallelism', 'cost threshold for parallelism', 'max server memory "
    "(MB)', 'optimize for ad hoc workloads')";

constexpr std::string_view kQueryStoreStateSql =
    "SELECT actual_state_desc FROM sys.database_query_store_options";

// Index ids 0 and 1 are the heap and the clustered index, which hold the table's own rows;
// counting rows there alone keeps each further index from adding them again. Pages are 8192 bytes:
// 100 used pages in index 1 and 20 in index 2 give 983040 total bytes, of which 163840 are index
// bytes.
constexpr std::string_view kTableSizesSql =
    "SELECT s.name AS schema_name, t.name AS table_name, SUM(CASE WHEN p.index_id IN (0,1) THEN "
    "p.row_count ELSE 0 END) AS row_count, SUM(p.used_page_count) * 8192 AS total_bytes, SUM(CASE "
    "WHEN p.index_id > 1 THEN p.used_page_count ELSE 0 END) * 8192 AS index_bytes FROM "
    "sys.dm_db_partition_stats p JOIN sys.tables t ON t.object_id = p.object_id JOIN sys.schemas s "
    "ON s.schema_id = t.schema_id WHERE t.is_ms_shipped = 0 GROUP BY s.name, t.name";

// The sort by column_id gives each table its columns in definition order, since read_tables
// appends them as they arrive. Joining types on user_type_id yields the declared name, including
// an alias type's own name.
constexpr std::string_view kColumnsSql =
    "SELECT s.name AS schema_name, t.name AS table_name, c.name AS column_name, ty.name AS "
    "data_type, c.is_nullable, c.max_length, c.column_id FROM sys.columns c JOIN sys.tables t ON "
    "t.object_id = c.object_id JOIN sys.schemas s ON s.schema_id = t.schema_id JOIN sys.types ty ON "
    "ty.user_type_id = c.user_type_id WHERE t.is_ms_shipped = 0 ORDER BY c.column_id";

// The filter on shipped tables is not repeated here; a row for a table that the size query left
// out finds no match in read_tables and is dropped.
constexpr std::string_view kPrimaryKeysSql =
    "SELECT s.name AS schema_name, t.name AS table_name FROM sys.indexes i JOIN sys.tables t ON "
    "t.object_id = i.object_id JOIN sys.schemas s ON s.schema_id = t.schema_id WHERE "
    "i.is_primary_key = 1";

// A table can have many statistics objects, and the grouping reduces them to one row. The two
// maxima are taken separately, so the newest update time and the highest modification count may
// come from different statistics.
constexpr std::string_view kStatisticsFreshnessSql =
    "SELECT s.name AS schema_name, t.name AS table_name, MAX(sp.last_updated) AS last_updated, "
    "MAX(sp.modification_counter) AS modification_counter FROM sys.stats st JOIN sys.tables t ON "
    "t.object_id = st.object_id JOIN sys.schemas s ON s.schema_id = t.schema_id CROSS APPLY "
    "sys.dm_db_stats_properties(st.object_id, st.stats_id) sp WHERE t.is_ms_shipped = 0 GROUP BY "
    "s.name, t.name";

// Scans count only on the heap or clustered index, where a scan reads the whole table, while seeks
// and lookups are added up over all of its indexes. A table unused since the counters began has no
// row here.
constexpr std::string_view kTableUsageSql =
    "SELECT s.name AS schema_name, t.name AS table_name, SUM(CASE WHEN us.index_id IN (0,1) THEN "
    "us.user_scans ELSE 0 END) AS full_scans, SUM(us.user_seeks + us.user_lookups) AS index_lookups "
    "FROM sys.dm_db_index_usage_stats us JOIN sys.tables t ON t.object_id = us.object_id JOIN "
    "sys.schemas s ON s.schema_id = t.schema_id WHERE us.database_id = DB_ID() AND t.is_ms_shipped = "
    "0 GROUP BY s.name, t.name";

// Key columns must arrive in key_ordinal order, because the definition text is built from the list
// as received and column order changes what an index can serve. Included columns have ordinal 0,
// so the sort sets no order among them.
constexpr std::string_view kIndexColumnsSql =
    "SELECT s.name AS schema_name, t.name AS table_name, i.name AS index_name, c.name AS "
    "column_name, ic.is_included_column, ic.key_ordinal FROM sys.index_columns ic JOIN sys.indexes i "
    "ON i.object_id = ic.object_id AND i.index_id = ic.index_id JOIN sys.columns c ON c.object_id = "
    "ic.object_id AND c.column_id = ic.column_id JOIN sys.tables t ON t.object_id = i.object_id JOIN "
    "sys.schemas s ON s.schema_id = t.schema_id WHERE t.is_ms_shipped = 0 AND i.name IS NOT NULL "
    "ORDER BY ic.key_ordinal";

// The left joins keep an index that has no usage row, with zero counters, so unused indexes still
// show up. Page counts are summed per index in the subquery before the join; otherwise a
// partitioned index would return one row per partition. Heaps have no name and are left out.
constexpr std::string_view kIndexesSql =
    "SELECT s.name AS schema_name, t.name AS table_name, i.name AS index_name, i.type_desc, "
    "i.is_unique, i.is_primary_key, i.is_disabled, i.has_filter, ISNULL(us.user_seeks, 0)   AS "
    "user_seeks, ISNULL(us.user_scans, 0)   AS user_scans, ISNULL(us.user_lookups, 0) AS "
    "user_lookups, ISNULL(us.user_updates, 0) AS user_updates, us.last_user_seek, us.last_user_scan, "
    "ISNULL(ps.size_bytes, 0) AS size_bytes FROM sys.indexes i JOIN sys.tables t ON t.object_id = "
    "i.object_id JOIN sys.schemas s ON s.schema_id = t.schema_id LEFT JOIN "
    "sys.dm_db_index_usage_stats us ON us.object_id = i.object_id AND us.index_id = i.index_id AND "
    "us.database_id = DB_ID() LEFT JOIN (SELECT object_id, index_id, SUM(used_page_count) * 8192 AS "
    "size_bytes FROM sys.dm_db_partition_stats GROUP BY object_id, index_id) ps ON ps.object_id = "
    "i.object_id AND ps.index_id = i.index_id WHERE t.is_ms_shipped = 0 AND i.name IS NOT NULL";

// One row per column of a key. The sort by constraint_column_id keeps the columns of a composite
// key in their declared order, which read_foreign_keys relies on when it appends them.
constexpr std::string_view kForeignKeysSql =
    "SELECT fk.name AS fk_name, ps.name AS schema_name, pt.name AS table_name, pc.name AS "
    "column_name, rs.name AS ref_schema, rt.name AS ref_table, fkc.constraint_column_id FROM "
    "sys.foreign_keys fk JOIN sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id "
    "JOIN sys.tables pt ON pt.object_id = fk.parent_object_id JOIN sys.schemas ps ON ps.schema_id = "
    "pt.schema_id JOIN sys.columns pc ON pc.object_id = fkc.parent_object_id AND pc.column_id = "
    "fkc.parent_column_id JOIN sys.tables rt ON rt.object_id = fk.referenced_object_id JOIN "
    "sys.schemas rs ON rs.schema_id = rt.schema_id ORDER BY fk.name, fkc.constraint_column_id";

// The three column lists are single comma-separated texts in the server's view, split later by
// split_column_list. ISNULL turns a missing list into an empty text.
constexpr std::string_view kMissingIndexesSql =
    "SELECT s.name AS schema_name, t.name AS table_name, ISNULL(d.equality_columns, '')   AS "
    "equality_columns, ISNULL(d.inequality_columns, '') AS inequality_columns, "
    "ISNULL(d.included_columns, '')   AS included_columns, gs.user_seeks, gs.user_scans, "
    "gs.avg_total_user_cost, gs.avg_user_impact, gs.last_user_seek FROM "
    "sys.dm_db_missing_index_group_stats gs JOIN sys.dm_db_missing_index_groups g ON "
    "g.index_group_handle = gs.group_handle JOIN sys.dm_db_missing_index_details d ON d.index_handle "
    "= g.index_handle JOIN sys.tables t ON t.object_id = d.object_id JOIN sys.schemas s ON "
    "s.schema_id = t.schema_id WHERE d.database_id = DB_ID()";

// Averages are stored per plan and time interval, so they are weighted by their execution counts.
// With 10 runs at 2000 microseconds and 30 at 4000, the total is 140 ms and the mean 3.5 ms, where
// a plain average of averages would say 3. NULLIF gives NULL instead of a division by zero. MAX on
// the text only satisfies the grouping, as a query has one text.
constexpr std::string_view kQueryStoreSql =
    "SELECT TOP ({}) q.query_id, MAX(qt.query_sql_text) AS query_sql_text, SUM(rs.count_executions) "
    "AS calls, SUM(rs.avg_duration * rs.count_executions) / 1000.0 AS total_ms, SUM(rs.avg_duration "
    "* rs.count_executions) / NULLIF(SUM(rs.count_executions), 0) / 1000.0 AS mean_ms, "
    "MAX(rs.max_duration) / 1000.0 AS max_ms, SUM(rs.avg_rowcount * rs.count_executions) AS "
    "rows_returned, SUM(rs.avg_logical_io_reads * rs.count_executions) AS logical_reads, "
    "SUM(rs.avg_physical_io_reads * rs.count_executions) AS physical_reads, SUM(rs.avg_cpu_time * "
    "rs.count_executions) / 1000.0 AS cpu_ms, MAX(rs.last_execution_time) AS last_execution FROM "
    "sys.query_store_query q JOIN sys.query_store_query_text qt ON qt.query_text_id = "
    "q.query_text_id JOIN sys.query_store_plan p ON p.query_id = q.query_id JOIN "
    "sys.query_store_runtime_stats rs ON rs.plan_id = p.plan_id GROUP BY q.query_id ORDER BY "
    "total_ms DESC";

// A query may have several stored plans; the one executed last is taken. The placeholder receives
// the query_id that the statement list returned.
constexpr std::string_view kQueryStorePlanSql =
    "SELECT TOP (1) p.query_plan FROM sys.query_store_plan p WHERE p.query_id = {} ORDER BY "
    "p.last_execution_time DESC";

// Offsets count bytes in two-byte text, so they are halved, and SUBSTRING counts from 1. A
// statement with offsets 20 to 60 starts at character 11 and is 21 long; an end of -1 means the
// rest of the batch. Rows with a null dbid are kept because ad hoc and prepared batches carry
// none. Nothing is grouped, so one query_hash can occur in several rows. Times are in
// microseconds, hence the division by 1000.0.
constexpr std::string_view kPlanCacheSql =
    "SELECT TOP ({}) CONVERT(varchar(34), qs.query_hash, 1) AS query_hash, SUBSTRING(st.text, "
    "(qs.statement_start_offset / 2) + 1, ((CASE qs.statement_end_offset WHEN -1 THEN "
    "DATALENGTH(st.text) ELSE qs.statement_end_offset END - qs.statement_start_offset) / 2) + 1) AS "
    "statement_text, qs.execution_count AS calls, qs.total_elapsed_time / 1000.0 AS total_ms, "
    "(qs.total_elapsed_time / NULLIF(qs.execution_count, 0)) / 1000.0 AS mean_ms, "
    "qs.max_elapsed_time / 1000.0 AS max_ms, qs.total_rows AS rows_returned, qs.total_logical_reads "
    "AS logical_reads, qs.total_physical_reads AS physical_reads, qs.total_worker_time / 1000.0 AS "
    "cpu_ms, qs.last_execution_time AS last_execution, qp.query_plan FROM sys.dm_exec_query_stats qs "
    "CROSS APPLY sys.dm_exec_sql_text(qs.sql_handle) st OUTER APPLY "
    "sys.dm_exec_query_plan(qs.plan_handle) qp WHERE st.dbid = DB_ID() OR st.dbid IS NULL ORDER BY "
    "qs.total_elapsed_time DESC";

// The listed types are mostly background threads waiting for work. Their times grow even on an
// idle server and would push real waits out of the twenty rows returned.
constexpr std::string_view kWaitsSql =
    "SELECT TOP (20) wait_type, wait_time_ms, waiting_tasks_count, signal_wait_time_ms FROM "
    "sys.dm_os_wait_stats WHERE waiting_tasks_count > 0 AND wait_type NOT IN ( "
    "'CLR_SEMAPHORE','LAZYWRITER_SLEEP','RESOURCE_QUEUE','SLEEP_TASK', "
    "'SLEEP_SYSTEMTASK','SQLTRACE_BUFFER_FLUSH','WAITFOR','LOGMGR_QUEUE', "
    "'CHECKPOINT_QUEUE','REQUEST_FOR_DEADLOCK_SEARCH','XE_TIMER_EVENT', "
    "'BROKER_TO_FLUSH','BROKER_TASK_STOP','CLR_MANUAL_EVENT','CLR_AUTO_EVENT', "
    "'DISPATCHER_QUEUE_SEMAPHORE','FT_IFTS_SCHEDULER_IDLE_WAIT', "
    "'XE_DISPATCHER_WAIT','XE_DISPATCHER_JOIN','SQLTRACE_INCREMENTAL_FLUSH_SLEEP', "
    "'ONDEMAND_TASK_QUEUE','BROKER_EVENTHANDLER','SLEEP_BPOOL_FLUSH', "
    "'SP_SERVER_DIAGNOSTICS_SLEEP','HADR_FILESTREAM_IOMGR_IOCOMPLETION', "
    "'DIRTY_PAGE_POLL','QDS_PERSIST_TASK_MAIN_LOOP_SLEEP','QDS_ASYNC_QUEUE', "
    "'QDS_CLEANUP_STALE_QUERIES_TASK_MAIN_LOOP_SLEEP','QDS_SHUTDOWN_QUEUE') ORDER BY wait_time_ms "
    "DESC";

// Leaves out the collector's own session and the ids up to 50, the range customarily used by
// system sessions. OUTER APPLY keeps a request whose SQL text is not available, with a NULL
// query_text, and long texts are cut at 500 characters by the server.
constexpr std::string_view kRunningRequestsSql =
    "SELECT r.session_id, r.status, r.wait_type, r.blocking_session_id, DATEDIFF(SECOND, "
    "r.start_time, GETDATE()) AS duration_seconds, SUBSTRING(st.text, 1, 500) AS query_text FROM "
    "sys.dm_exec_requests r OUTER APPLY sys.dm_exec_sql_text(r.sql_handle) st WHERE r.session_id <> "
    "@@SPID AND r.session_id > 50";

// Remedy texts are passed to add_note as advice for the reader, who puts in the login name. They
// are not sent to the server by this code.
constexpr std::string_view kViewServerState = "GRANT VIEW SERVER STATE TO [your_login];";
constexpr std::string_view kViewDatabaseState = "GRANT VIEW DATABASE STATE TO [your_login];";
constexpr std::string_view kQueryStoreOffDetail =
    "Query Store is off, so these figures come from the plan cache and cover only the time since the instance "
    "last restarted or the plans were last evicted.";
constexpr std::string_view kQueryStoreOnRemedy =
    "ALTER DATABASE CURRENT SET QUERY_STORE = ON (OPERATION_MODE = READ_WRITE);";
constexpr std::string_view kQueryStoreUnreadableDetail =
    "Query Store is enabled but could not be read; fell back to the plan cache.";
// The space after the byte escapes has to stay: a hexadecimal escape takes every hex digit that
// follows, so a letter such as A directly behind it would become part of the last byte.
constexpr std::string_view kPlanCacheRemedy =
    "Turn on Query Store (ALTER DATABASE \xE2\x80\xA6 SET QUERY_STORE = ON), or GRANT VIEW SERVER STATE for the "
    "plan cache.";

// Replaces the first "{}" only and returns a pattern without one unchanged. The value goes in
// without quoting or escaping, so callers must pass text that is valid SQL at that spot; the ones
// here pass formatted integers or an empty id.
std::string fill(std::string_view pattern, std::string_view value) {
  const std::size_t at = pattern.find("{}");
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out += value;
  out += pattern.substr(at + 2);
  return out;
}

// An absent value becomes an empty string, after which NULL and empty text look alike. Where that
// difference counts, as with a session's wait type or a server's edition, the code calls
// read_sql_server_text directly.
std::string text_or_empty(const SqlServerRow& row, std::string_view column) {
  return read_sql_server_text(row, column).value_or(std::string{});
}

std::string bit_text(const SqlServerRow& row, std::string_view column) {
  return read_sql_server_bool(row, column) ? "true" : "false";
}

// For counts the server delivers as floating-point sums. An absent value stays absent rather than
// turning into 0, and the caller decides whether 0 is a fair default.
[[nodiscard]] std::optional<std::int64_t> number_as_integer(const SqlServerRow& row, std::string_view column) {
  if (auto v = read_sql_server_f64(row, column)) return saturating_i64(*v);
  return std::nullopt;
}

// An absent time loses to a present one, so an index that was scanned but not sought gets its scan
// time. The result is absent only when both are.
[[nodiscard]] std::optional<UtcTime> later(std::optional<UtcTime> a, std::optional<UtcTime> b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? b : a;
}

// Compares schema and name exactly, including case, which works because both sides come from the
// same catalog views. Returns null for a table not in the list, for example one created after the
// size query ran. The pointer refers into s.tables and holds only until that vector grows, so
// tables must be added before details are attached.
TableStat* matching_table(Snapshot& s, const SqlServerRow& row) {
  const std::string schema = text_or_empty(row, "schema_name");
  const std::string name = text_or_empty(row, "table_name");
  for (TableStat& t : s.tables) {
    if (t.schema == schema && t.name == name) return &t;
  }
  return nullptr;
}

void read_database_options(Snapshot& s, const std::vector<SqlServerRow>& rows) {
  // With no row there is nothing to report, and no option is recorded rather than a set of empty
  // ones.
  if (rows.empty()) return;
  const SqlServerRow& r = rows.front();
  push_database_option(s.settings, "recovery_model", text_or_empty(r, "recovery_model_desc"));
  push_database_option(s.settings, "auto_create_statistics", bit_text(r, "is_auto_create_stats_on"));
  push_database_option(s.settings, "auto_update_statistics", bit_text(r, "is_auto_update_stats_on"));
  push_database_option(s.settings, "read_committed_snapshot", bit_text(r, "is_read_committed_snapshot_on"));
  push_database_option(s.settings, "snapshot_isolation", text_or_empty(r, "snapshot_isolation_state_desc"));
  push_database_option(s.settings, "auto_shrink", bit_text(r, "is_auto_shrink_on"));
  const auto level = read_sql_server_i64(r, "compatibility_level");
  push_database_option(s.settings, "compatibility_level", level ? json::format_i64(*level) : std::string{});
}

// The database options query decides the step: if it fails, a note is added and the other two
// queries are not sent. In that case no query_store setting is recorded either, and
// read_statements then uses the plan cache. Failures of the other two queries only leave their
// settings out, without a note.
void read_settings(Snapshot& s, const SqlServerQuery& query) {
  auto options = query(kDatabaseOptionsSql);
  if (!options) {
    add_note(s, NoteSeverity::degraded, "server and database settings", options.error());
    return;
  }
  read_database_options(s, *options);
  if (auto rows = query(kServerConfigurationSql)) {
    for (const SqlServerRow& r : *rows) {
      s.settings.push_back(Setting{.name = text_or_empty(r, "name"),
                                   .value = text_or_empty(r, "value_in_use"),
                                   .unit = std::nullopt,
                                   .source = "sp_configure"});
    }
  }
  // This entry is more than a fact for display: query_store_is_read_write looks it up by the name
  // "query_store" to choose the source of the statement figures. A NULL state is recorded as OFF.
  if (auto rows = query(kQueryStoreStateSql); rows && !rows->empty()) {
    push_database_option(s.settings, "query_store",
                         read_sql_server_text(rows->front(), "actual_state_desc").value_or("OFF"));
  }
}

// The size query creates the TableStat entries; the four queries after it only add to entries that
// exist. Without sizes there would be nothing to attach to, so its failure ends the step with a
// note, while a failure of a later query leaves its fields as they were.
void read_tables(Snapshot& s, const SqlServerQuery& query) {
  auto sizes = query(kTableSizesSql);
  if (!sizes) {
    add_note(s, NoteSeverity::degraded, "table sizes and row counts", sizes.error());
    return;
  }
  for (const SqlServerRow& r : *sizes) {
    s.tables.push_back(TableStat{.schema = text_or_empty(r, "schema_name"),
                                 .name = text_or_empty(r, "table_name"),
                                 .row_count = read_sql_server_i64(r, "row_count").value_or(0),
                                 .total_bytes = read_sql_server_i64(r, "total_bytes").value_or(0),
                                 .index_bytes = read_sql_server_i64(r, "index_bytes").value_or(0)});
  }
  if (auto rows = query(kColumnsSql)) {
    for (const SqlServerRow& r : *rows) {
      TableStat* t = matching_table(s, r);
      if (t == nullptr) continue;
      // The catalog gives this length in bytes, so an nvarchar(50) column reads as 100.
      std::optional<std::int64_t> length = read_sql_server_i64(r, "max_length");
      // -1 marks the (max) types and 0 states nothing; neither is a length.
      if (length && *length <= 0) length.reset();
      t->columns.push_back(TableColumn{.name = text_or_empty(r, "column_name"),
                                       .data_type = text_or_empty(r, "data_type"),
                                       .nullable = read_sql_server_bool(r, "is_nullable"),
                                       .max_length = length});
    }
  }
  if (auto rows = query(kPrimaryKeysSql)) {
    for (const SqlServerRow& r : *rows) {
      if (TableStat* t = matching_table(s, r)) t->has_primary_key = true;
    }
  }
  if (auto rows = query(kStatisticsFreshnessSql)) {
    for (const SqlServerRow& r : *rows) {
      TableStat* t = matching_table(s, r);
      if (t == nullptr) continue;
      // The query groups by table, so there is at most one row for each and plain assignment loses
      // nothing. Both values may be absent, which keeps "not known" apart from "no changes".
      t->stats_updated = read_sql_server_datetime(r, "last_updated");
      t->rows_modified_since_stats = read_sql_server_i64(r, "modification_counter");
    }
  }
  if (auto rows = query(kTableUsageSql)) {
    for (const SqlServerRow& r : *rows) {
      TableStat* t = matching_table(s, r);
      if (t == nullptr) continue;
      t->full_scans = read_sql_server_i64(r, "full_scans").value_or(0);
      t->index_lookups = read_sql_server_i64(r, "index_lookups").value_or(0);
    }
  }
}

// Schema, table and index name kept apart: joined with dots, "a.b"."c" and "a"."b.c" would meet.
using IndexKey = std::tuple<std::string, std::string, std::string>;
using IndexColumns = std::map<IndexKey, std::vector<std::string>>;

// Used for the rows of both index queries, so each must alias its names as schema_name, table_name
// and index_name; a differing alias would give keys that do not meet and indexes without columns.
IndexKey index_key(const SqlServerRow& r) {
  return {text_or_empty(r, "schema_name"), text_or_empty(r, "table_name"), text_or_empty(r, "index_name")};
}

// A list is handed out once; a second index row with the same key gets none.
std::vector<std::string> take(IndexColumns& map, const IndexKey& key) {
  auto it = map.find(key);
  if (it == map.end()) return {};
  std::vector<std::string> out = std::move(it->second);
  map.erase(it);
  return out;
}

// Columns are gathered first, since each index needs its complete lists when its definition is
// built. Both queries must succeed; if either fails, the snapshot gets a note and no indexes at
// all, not indexes with missing parts.
void read_indexes(Snapshot& s, const SqlServerQuery& query) {
  auto columns = query(kIndexColumnsSql);
  if (!columns) {
    add_note(s, NoteSeverity::degraded, "index usage statistics", columns.error(), kViewDatabaseState);
    return;
  }
  IndexColumns keys;
  IndexColumns included;
  for (const SqlServerRow& r : *columns) {
    // One pass sorts the columns into two maps under the same key. An index on (a, b) including c
    // ends with {a, b} in keys and {c} in included; an index without included columns has no entry
    // there, and take returns an empty list.
    IndexColumns& target = read_sql_server_bool(r, "is_included_column") ? included : keys;
    target[index_key(r)].push_back(text_or_empty(r, "column_name"));
  }
  auto rows = query(kIndexesSql);
  if (!rows) {
    add_note(s, NoteSeverity::degraded, "index usage statistics", rows.error(), kViewDatabaseState);
    return;
  }
  for (const SqlServerRow& r : *rows) {
    const IndexKey key = index_key(r);
    IndexStat ix{.schema = std::get<0>(key), .table = std::get<1>(key), .name = std::get<2>(key)};
    ix.columns = take(keys, key);
    ix.included = take(included, key);
    ix.is_unique = read_sql_server_bool(r, "is_unique");
    // The definition is built from fields of the same struct, so columns, included and is_unique
    // have to be set before this call.
    ix.definition =
        build_sql_server_index_definition(ix.schema, ix.table, ix.name, ix.columns, ix.included, ix.is_unique);
    ix.is_primary_key = read_sql_server_bool(r, "is_primary_key");
    // CLUSTERED COLUMNSTORE is not the row-store clustered index the rules mean.
    ix.is_clustered = ascii_iequals(text_or_empty(r, "type_desc"), "clustered");
    ix.is_disabled = read_sql_server_bool(r, "is_disabled");
    ix.is_partial = read_sql_server_bool(r, "has_filter");
    ix.size_bytes = read_sql_server_i64(r, "size_bytes").value_or(0);
    ix.seeks = read_sql_server_i64(r, "user_seeks").value_or(0);
    ix.scans = read_sql_server_i64(r, "user_scans").value_or(0);
    ix.lookups = read_sql_server_i64(r, "user_lookups").value_or(0);
    ix.updates = read_sql_server_i64(r, "user_updates").value_or(0);
    // Considers seeks and scans only. Lookups and updates are counted above but do not move this
    // time, so an index that is merely maintained by writes has no last use.
    ix.last_used = later(read_sql_server_datetime(r, "last_user_seek"), read_sql_server_datetime(r, "last_user_scan"));
    s.indexes.push_back(std::move(ix));
  }
}

// Folds one row per column into one ForeignKey per constraint. Rows (fk_x, a) and (fk_x, b) of the
// same schema become one key with columns {a, b}. The list is built locally and handed over at the
// end.
void read_foreign_keys(Snapshot& s, const SqlServerQuery& query) {
  auto rows = query(kForeignKeysSql);
  if (!rows) {
    add_note(s, NoteSeverity::degraded, "foreign keys", rows.error());
    return;
  }
  std::vector<ForeignKey> keys;
  for (const SqlServerRow& r : *rows) {
    std::string name = text_or_empty(r, "fk_name");
    std::string schema = text_or_empty(r, "schema_name");
    std::string column = text_or_empty(r, "column_name");
    // A constraint name is unique within its schema only, so two schemas may each have one of a name.
    ForeignKey* existing = nullptr;
    // Searches the whole list instead of comparing with the last entry: rows are sorted by name
    // and not by schema, so the rows of two constraints with the same name can alternate.
    for (ForeignKey& k : keys) {
      if (k.name == name && k.schema == schema) {
        existing = &k;
        break;
      }
    }
    if (existing != nullptr) {
      // Only the column is new in a repeated row; the table and the referenced table were taken
      // from the first one. The pointer is used before anything is added to keys, as growth of the
      // vector would invalidate it.
      existing->columns.push_back(std::move(column));
      continue;
    }
    keys.push_back(ForeignKey{.name = std::move(name),
                              .schema = std::move(schema),
                              .table = text_or_empty(r, "table_name"),
                              .columns = {std::move(column)},
                              .referenced_schema = text_or_empty(r, "ref_schema"),
                              .referenced_table = text_or_empty(r, "ref_table")});
  }
  s.foreign_keys = std::move(keys);
}

// Copies the server's suggestions without ranking or merging them, so several may concern the same
// table. Absent counters and costs count as 0, while a missing last seek time stays absent.
void read_missing_indexes(Snapshot& s, const SqlServerQuery& query) {
  auto rows = query(kMissingIndexesSql);
  if (!rows) {
    add_note(s, NoteSeverity::degraded, "SQL Server's own missing-index suggestions", rows.error(),
             kViewServerState);
    return;
  }
  for (const SqlServerRow& r : *rows) {
    s.missing_index_hints.push_back(MissingIndexHint{
        .schema = text_or_empty(r, "schema_name"),
        .table = text_or_empty(r, "table_name"),
        .equality_columns = split_column_list(text_or_empty(r, "equality_columns")),
        .inequality_columns = split_column_list(text_or_empty(r, "inequality_columns")),
        .included_columns = split_column_list(text_or_empty(r, "included_columns")),
        .user_seeks = read_sql_server_i64(r, "user_seeks").value_or(0),
        .user_scans = read_sql_server_i64(r, "user_scans").value_or(0),
        .avg_total_user_cost = read_sql_server_f64(r, "avg_total_user_cost").value_or(0.0),
        .avg_user_impact = read_sql_server_f64(r, "avg_user_impact").value_or(0.0),
        .last_user_seek = read_sql_server_datetime(r, "last_user_seek")});
  }
}

// The plan cache and Query Store keep a CREATE/ALTER LOGIN as it was typed.
std::string statement_text(const SqlServerRow& r, std::string_view column) {
  return mask_statement_passwords(Engine::sql_server, text_or_empty(r, column));
}

// Query Store aggregates in floats (averages times counts), so its counts come back as numbers.
Statement query_store_statement(const SqlServerRow& r) {
  const auto id = read_sql_server_i64(r, "query_id");
  // The plan is left empty here because this query does not return plans; read_query_store fetches
  // them afterwards for the leading statements. Absent read counts stay absent, whereas calls,
  // times and rows default to 0.
  return Statement{.id = id ? json::format_i64(*id) : std::string{},
                   .text = statement_text(r, "query_sql_text"),
                   .calls = read_sql_server_i64(r, "calls").value_or(0),
                   .total_time_ms = read_sql_server_f64(r, "total_ms").value_or(0.0),
                   .mean_time_ms = read_sql_server_f64(r, "mean_ms").value_or(0.0),
                   .max_time_ms = read_sql_server_f64(r, "max_ms").value_or(0.0),
                   .rows_returned = number_as_integer(r, "rows_returned").value_or(0),
                   .logical_reads = number_as_integer(r, "logical_reads"),
                   .physical_reads = number_as_integer(r, "physical_reads"),
                   .temp_bytes = std::nullopt,
                   .cpu_time_ms = read_sql_server_f64(r, "cpu_ms"),
                   .plan = std::nullopt,
                   .last_execution = read_sql_server_datetime(r, "last_execution")};
}

// The row position n, counted from 0, has two uses. It names a statement that has no hash, so the
// first row would become "stmt-0", and it limits how many plans are kept. Rows arrive by falling
// elapsed time, so the plans kept belong to the most expensive statements.
Statement plan_cache_statement(const SqlServerRow& r, std::size_t n) {
  auto id = read_sql_server_text(r, "query_hash");
  return Statement{.id = id ? std::move(*id) : "stmt-" + json::format_i64(static_cast<std::int64_t>(n)),
                   .text = statement_text(r, "statement_text"),
                   .calls = read_sql_server_i64(r, "calls").value_or(0),
                   .total_time_ms = read_sql_server_f64(r, "total_ms").value_or(0.0),
                   .mean_time_ms = read_sql_server_f64(r, "mean_ms").value_or(0.0),
                   .max_time_ms = read_sql_server_f64(r, "max_ms").value_or(0.0),
                   .rows_returned = read_sql_server_i64(r, "rows_returned").value_or(0),
                   .logical_reads = read_sql_server_i64(r, "logical_reads"),
                   .physical_reads = read_sql_server_i64(r, "physical_reads"),
                   .temp_bytes = std::nullopt,
                   .cpu_time_ms = read_sql_server_f64(r, "cpu_ms"),
                   .plan = n < SQL_SERVER_PLAN_LIMIT ? read_sql_server_text(r, "query_plan") : std::nullopt,
                   .last_execution = read_sql_server_datetime(r, "last_execution")};
}

// Answers from the settings already in the snapshot, so read_settings must have run. Other states,
// READ_ONLY among them, and a missing entry all count as no.
bool query_store_is_read_write(const Snapshot& s) {
  for (const Setting& setting : s.settings) {
    if (setting.name == "query_store" && ascii_iequals(setting.value, "read_write")) return true;
  }
  return false;
}

void read_query_store(Snapshot& s, const SqlServerQuery& query, const std::vector<SqlServerRow>& rows) {
  for (const SqlServerRow& r : rows) s.statements.push_back(query_store_statement(r));
  const std::size_t with_plan = std::min(s.statements.size(), SQL_SERVER_PLAN_LIMIT);
  for (std::size_t i = 0; i < with_plan; ++i) {
    // The id is the decimal query number or empty, never text from elsewhere.
    auto plan = query(fill(kQueryStorePlanSql, s.statements[i].id));
    if (plan && !plan->empty()) s.statements[i].plan = read_sql_server_text(plan->front(), "query_plan");
  }
}

// Prefers Query Store, whose history survives a restart, and falls back to the plan cache. Only
// one of the two sources fills the list, so a statement is not counted twice. The fallback is
// explained by an info note, and a degraded note follows if the plan cache fails too.
void read_statements(Snapshot& s, const SqlServerQuery& query) {
  const std::string limit = json::format_i64(SQL_SERVER_STATEMENT_LIMIT);
  if (query_store_is_read_write(s)) {
    // Success is what counts here, not the number of rows: a Query Store that is readable but
    // still empty gives an empty list and does not lead to the plan cache.
    if (auto rows = query(fill(kQueryStoreSql, limit))) {
      read_query_store(s, query, *rows);
      return;
    }
    // The error itself is not the user's concern: the plan cache still gives figures.
    add_note(s, NoteSeverity::info, "slow query statistics", kQueryStoreUnreadableDetail);
  } else {
    add_note(s, NoteSeverity::info, "slow query statistics", kQueryStoreOffDetail, kQueryStoreOnRemedy);
  }

  auto rows = query(fill(kPlanCacheSql, limit));
  if (!rows) {
    add_note(s, NoteSeverity::degraded, "slow query statistics", rows.error(), kPlanCacheRemedy);
    return;
  }
  for (std::size_t n = 0; n < rows->size(); ++n) s.statements.push_back(plan_cache_statement((*rows)[n], n));
}

void read_waits(Snapshot& s, const SqlServerQuery& query) {
  auto rows = query(kWaitsSql);
  if (!rows) {
    add_note(s, NoteSeverity::degraded, "wait statistics", rows.error(), kViewServerState);
    return;
  }
  // Keeps the server's order, longest total wait first. The signal time, the part spent waiting
  // for a processor after the resource was free, stays absent when it is not given.
  for (const SqlServerRow& r : *rows) {
    s.waits.push_back(WaitStat{.wait_type = text_or_empty(r, "wait_type"),
                               .wait_time_ms = read_sql_server_f64(r, "wait_time_ms").value_or(0.0),
                               .waiting_tasks = read_sql_server_i64(r, "waiting_tasks_count").value_or(0),
                               .signal_wait_time_ms = read_sql_server_f64(r, "signal_wait_time_ms")});
  }
}

// A snapshot of the requests running at this moment, not of idle connections. Query texts pass
// through the same password masking as the stored statements, because a running request can also
// contain a typed password.
void read_sessions(Snapshot& s, const SqlServerQuery& query) {
  auto rows = query(kRunningRequestsSql);
  if (!rows) {
    add_note(s, NoteSeverity::degraded, "running sessions and blocking", rows.error());
    return;
  }
  for (const SqlServerRow& r : *rows) {
    const auto id = read_sql_server_i64(r, "session_id");
    const auto duration = read_sql_server_i64(r, "duration_seconds");
    const auto blocker = read_sql_server_i64(r, "blocking_session_id");
    const auto query_text = read_sql_server_text(r, "query_text");
    s.sessions.push_back(SessionInfo{
        .session_id = id ? json::format_i64(*id) : std::string{},
        .state = text_or_empty(r, "status"),
        .duration_seconds = duration ? static_cast<double>(*duration) : 0.0,
        .query = query_text ? std::optional<std::string>(mask_statement_passwords(Engine::sql_server, *query_text))
                            : std::nullopt,
        // 0 is how the server says that nothing blocks the request.
        .blocked_by = blocker && *blocker != 0 ? std::optional<std::string>(json::format_i64(*blocker)) : std::nullopt,
        .wait_type = read_sql_server_text(r, "wait_type")});
  }
}

}  // namespace

// Takes the digits before the first dot: "15.0.2000.5" gives 15, and a text without a dot is read
// whole. Returns 0 for anything that is not a plain number, such as "unknown", "15a", an empty
// text or a value too large for 32 bits.
std::uint32_t sql_server_major_version(std::string_view version) {
  std::string_view head = version.substr(0, version.find('.'));
  // std::from_chars does not accept a leading plus sign, so a single one is removed first.
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  std::uint32_t major = 0;
  const char* end = head.data() + head.size();
  const auto [ptr, ec] = std::from_chars(head.data(), end, major);
  // Comparing ptr with end rejects trailing characters; from_chars alone would stop at the "a" in
  // "15a" and report success.
  if (head.empty() || ec != std::errc() || ptr != end) return 0;
  return major;
}

// Tags the entry as a database option, which tells it apart from the instance-wide values recorded
// with the source "sp_configure". It appends without looking for an existing entry of that name.
void push_database_option(std::vector<Setting>& settings, std::string_view name, std::string value) {
  settings.push_back(
      Setting{.name = std::string(name), .value = std::move(value), .unit = std::nullopt, .source = "database option"});
}

// Returns an error only if the query function is unset or the version cannot be read; after that
// point a snapshot comes back, with notes for the steps that failed. The clock is a parameter so
// that the caller can fix the collection time, and an empty one means the current UTC time.
Result<Snapshot> collect_sql_server(const SqlServerQuery& query, std::string_view database,
                                    const std::function<UtcTime()>& clock) {
  if (!query) return fail("read server version: the connection to the server is closed");
  auto version_rows = query(kVersionSql);
  if (!version_rows) return fail("read server version: " + version_rows.error());
  if (version_rows->empty()) return fail("server returned no version");
  const SqlServerRow& first = version_rows->front();
  // A NULL version is tolerated as "unknown", which then yields major version 0. No row at all is
  // treated as a failure above.
  ServerInfo server{.version = read_sql_server_text(first, "version").value_or("unknown"),
                    .edition = read_sql_server_text(first, "edition")};
  server.major_version = sql_server_major_version(server.version);

  // Host facts need VIEW SERVER STATE; without it the snapshot simply lacks them.
  if (auto rows = query(kHostFactsSql); rows && !rows->empty()) {
    const SqlServerRow& r = rows->front();
    server.cpu_count = read_sql_server_i64(r, "cpu_count");
    server.memory_mb = read_sql_server_i64(r, "memory_mb");
    if (auto uptime = read_sql_server_i64(r, "uptime_seconds")) {
      // An uptime of 5400 seconds gives a window of 1.5 hours. Without the uptime the window is
      // not set.
      server.stats_window_hours = static_cast<double>(*uptime) / 3600.0;
    }
  }

  // The time is taken before the table, index and statement queries run, so the figures can be
  // slightly newer than the stamp. server is moved from here and must not be read afterwards; use
  // s.server.
  Snapshot s{.schema_version = SNAPSHOT_SCHEMA_VERSION,
             .collected_at = clock ? clock() : json::utc_now(),
             .engine = Engine::sql_server,
             .server = std::move(server),
             .database = std::string(database)};
  // read_settings has to come before read_statements, which depends on the query_store entry. The
  // other steps fill separate parts of the snapshot.
  read_settings(s, query);
  read_tables(s, query);
  read_indexes(s, query);
  read_foreign_keys(s, query);
  read_missing_indexes(s, query);
  read_statements(s, query);
  read_waits(s, query);
  read_sessions(s, query);
  return s;
}

// The everyday form, which stamps the snapshot with the current UTC time.
Result<Snapshot> collect_sql_server(const SqlServerQuery& query, std::string_view database) {
  return collect_sql_server(query, database, [] { return json::utc_now(); });
}

}  // namespace td
