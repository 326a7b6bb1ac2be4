/*
 * Builds one snapshot of a PostgreSQL database by running a fixed series of catalog and statistics
 * queries through a query callback and turning their rows into snapshot records. The server facts
 * come first and are the one step that must succeed: they supply the version number that shapes
 * the index and statement queries and the block size that turns block counts into bytes. A later
 * section whose main query fails leaves its list empty and adds a degraded note, so the rest of
 * the scan goes on. Tables must be read before columns, because columns are attached to table
 * records already in the snapshot.
 */
#include "engine/postgres/collect.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/postgres/rows.h"
#include "engine/redact/passwords.h"
#include "json/text.h"
#include "snapshot/notes.h"

namespace td {
namespace {

// The float8 cast matters: EXTRACT yields numeric on newer servers, and the client gives a numeric
// value no data, so the uptime would read as missing. The shared_buffers setting is a count of
// blocks, not bytes.
constexpr const char* kServerFactsSql =
    "SELECT version() AS version, current_setting('server_version_num')::int AS version_num, "
    "current_setting('block_size')::int AS block_size, "
    "(EXTRACT(EPOCH FROM (now() - pg_postmaster_start_time())) / 3600.0)::float8 AS uptime_hours, "
    "(SELECT setting::bigint FROM pg_settings WHERE name = 'shared_buffers') AS shared_buffers_blocks";

// A database whose counters were never reset has a NULL stats_reset, so hours comes back NULL and
// the caller keeps the server's uptime as the window.
constexpr const char* kStatsWindowSql =
    "SELECT (EXTRACT(EPOCH FROM (now() - stats_reset)) / 3600.0)::float8 AS hours FROM pg_stat_database "
    "WHERE datname = current_database()";

// Reads reset_val rather than setting, so a value changed by SET in this session does not show up
// as the server's own. A name the server does not know simply gives no row.
constexpr const char* kSettingsSql =
    "SELECT name, reset_val AS setting, unit, source FROM pg_settings WHERE name IN ( "
    "'shared_buffers','work_mem','maintenance_work_mem','effective_cache_size', "
    "'random_page_cost','seq_page_cost','max_connections','autovacuum', "
    "'autovacuum_vacuum_scale_factor','autovacuum_analyze_scale_factor', "
    "'autovacuum_max_workers','default_statistics_target', "
    "'max_parallel_workers_per_gather','checkpoint_completion_target', "
    "'effective_io_concurrency','track_counts','track_io_timing', "
    "'log_min_duration_statement','statement_timeout', "
    "'idle_in_transaction_session_timeout','shared_preload_libraries')";

// The left join keeps tables that have no statistics row; their counters become 0 and their times
// stay NULL. GREATEST skips NULLs, so a table vacuumed only by autovacuum still gets that time.
// Relkind 'p' brings in partitioned parents beside ordinary tables.
constexpr const char* kTablesSql =
    "SELECT n.nspname AS schema_name, c.relname AS table_name, GREATEST(c.reltuples, 0)::bigint AS row_count, "
    "c.reltuples < 0 AS never_analyzed, pg_total_relation_size(c.oid) AS total_bytes, "
    "pg_indexes_size(c.oid) AS index_bytes, COALESCE(s.seq_scan, 0) AS seq_scan, "
    "COALESCE(s.idx_scan, 0) AS idx_scan, COALESCE(s.n_dead_tup, 0) AS dead_rows, "
    "GREATEST(s.last_vacuum, s.last_autovacuum) AS last_vacuum, "
    "GREATEST(s.last_analyze, s.last_autoanalyze) AS last_analyze, "
    "EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND k.contype = 'p') AS has_pk, "
    "c.relkind = 'p' AS is_partitioned "
    "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid WHERE c.relkind IN ('r', 'p') "
    "AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg_toast%'";

// Positive attnum leaves out system columns, and attisdropped leaves out dropped ones, whose rows
// stay in pg_attribute. The order by attnum is relied on: read_columns appends rows as they come,
// so each table's columns end up in definition order.
constexpr const char* kColumnsSql =
    "SELECT n.nspname AS schema_name, c.relname AS table_name, a.attname AS column_name, "
    "format_type(a.atttypid, a.atttypmod) AS data_type, NOT a.attnotnull AS nullable, "
    "a.attlen::bigint AS max_length FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
    "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE a.attnum > 0 AND NOT a.attisdropped "
    "AND c.relkind IN ('r', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY a.attnum";

// WITH ORDINALITY numbers the entries of conkey, and sorting by that number keeps the columns in
// the order of the constraint. For a key on (b, a) the array is {b,a}, whatever the order of the
// columns in the table.
constexpr const char* kForeignKeysSql =
    "SELECT con.conname AS fk_name, n.nspname AS schema_name, t.relname AS table_name, "
    "rn.nspname AS ref_schema, rt.relname AS ref_table, ARRAY(SELECT a.attname FROM unnest(con.conkey) "
    "WITH ORDINALITY AS k(attnum, ord) JOIN pg_attribute a ON a.attrelid = con.conrelid "
    "AND a.attnum = k.attnum ORDER BY k.ord) AS columns FROM pg_constraint con "
    "JOIN pg_class t ON t.oid = con.conrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
    "JOIN pg_class rt ON rt.oid = con.confrelid JOIN pg_namespace rn ON rn.oid = rt.relnamespace "
    "WHERE con.contype = 'f' AND n.nspname NOT IN ('pg_catalog', 'information_schema')";

// Duration counts from the start of the transaction, else of the last query, else of the session,
// so a session idle in an open transaction shows how long that transaction has been open. The wait
// reads like Lock:transactionid and is NULL when the session waits for nothing. The scan's own
// session is excluded.
constexpr const char* kSessionsSql =
    "SELECT pid, state, EXTRACT(EPOCH FROM (now() - COALESCE(xact_start, query_start, backend_start)))::float8 "
    "AS duration_seconds, query, CASE WHEN wait_event IS NULL THEN NULL ELSE wait_event_type || ':' || "
    "wait_event END AS wait, pg_blocking_pids(pid) AS blockers FROM pg_stat_activity "
    "WHERE pid <> pg_backend_pid() AND backend_type = 'client backend' AND datname = current_database()";

constexpr const char* kMonitorRemedy = "GRANT pg_monitor TO your_role;";
constexpr const char* kStatementsRemedy =
    "CREATE EXTENSION pg_stat_statements; (also needs shared_preload_libraries = 'pg_stat_statements' and a "
    "restart)";
constexpr const char* kNoStatementsDetail =
    "pg_stat_statements is not installed, so there are no per-query timings to analyse. Everything else in "
    "this scan still ran.";
constexpr const char* kWaitsDetail =
    "PostgreSQL does not accumulate wait statistics over time \xE2\x80\x94 pg_stat_activity only shows what is "
    "waiting at this instant \xE2\x80\x94 so there is no wait breakdown to report.";
constexpr const char* kWaitsRemedy = "Install the pg_wait_sampling extension if you need a wait-event history.";

// Products of server figures with the block size; a figure past int64 saturates instead of wrapping.
std::int64_t times(std::int64_t a, std::int64_t b) {
  // The builtin returns true on overflow, so the product is used only when it fits.
  std::int64_t out = 0;
  if (!__builtin_mul_overflow(a, b, &out)) return out;
  // An overflow means neither factor is zero, so comparing the signs is enough to pick the end of
  // the range: 2^60 blocks of 8192 bytes give the maximum, and -2^60 blocks give the minimum.
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// For fields that the snapshot holds as plain strings: a column without a readable text becomes
// empty. Where absence must stay visible, the readers below call read_postgres_text directly.
std::string text_or_empty(const PgRow& row, std::string_view column) {
  return read_postgres_text(row, column).value_or(std::string{});
}

// Unit and source stay optional, so a setting that has no unit differs from one with an empty
// text.
void read_settings(Snapshot& s, const std::vector<PgRow>& rows) {
  for (const auto& row : rows)
    s.settings.push_back(Setting{.name = text_or_empty(row, "name"),
                                 .value = text_or_empty(row, "setting"),
                                 .unit = read_postgres_text(row, "unit"),
                                 .source = read_postgres_text(row, "source")});
}

// Counters without a readable value become 0, while dead rows and the vacuum time stay optional.
// Columns start empty and are filled by read_columns.
void read_tables(Snapshot& s, const std::vector<PgRow>& rows) {
  for (const auto& row : rows) {
    TableStat t{.schema = text_or_empty(row, "schema_name"),
                .name = text_or_empty(row, "table_name"),
                .row_count = read_postgres_i64(row, "row_count").value_or(0),
                .total_bytes = read_postgres_i64(row, "total_bytes").value_or(0),
                .index_bytes = read_postgres_i64(row, "index_bytes").value_or(0),
                .has_primary_key = read_postgres_bool(row, "has_pk"),
                .columns = {},
                .full_scans = read_postgres_i64(row, "seq_scan").value_or(0),
                .index_lookups = read_postgres_i64(row, "idx_scan").value_or(0),
                .dead_rows = read_postgres_i64(row, "dead_rows"),
                .last_vacuum = read_postgres_time(row, "last_vacuum"),
                .last_analyze = std::nullopt,
                .stats_updated = std::nullopt,
                .rows_modified_since_stats = std::nullopt};
    // A negative reltuples marks a table never counted, yet the query reports it as row_count 0,
    // just like an empty table. This flag tells them apart: such a table keeps no analyze time,
    // even if the statistics view holds one.
    if (!read_postgres_bool(row, "never_analyzed")) t.last_analyze = read_postgres_time(row, "last_analyze");
    t.is_partitioned = read_postgres_bool(row, "is_partitioned");
    s.tables.push_back(std::move(t));
  }
}

// Attaches each column row to its table through a lookup by schema and name, which avoids a search
// through all tables for each column. It needs s.tables filled, and the list must not change while
// the stored positions are in use.
void read_columns(Snapshot& s, const std::vector<PgRow>& rows) {
  // Schema and name joined by NUL, which neither can hold; emplace keeps the first table of a name.
  std::unordered_map<std::string, std::size_t> by_name;
  by_name.reserve(s.tables.size());
  for (std::size_t i = 0; i < s.tables.size(); ++i)
    by_name.emplace(s.tables[i].schema + '\0' + s.tables[i].name, i);
  // One buffer serves all rows, so its storage can be reused. The separator is appended as a char;
  // as a string literal it would end at once and add nothing, and "a" + "bc" would then collide
  // with "ab" + "c".
  std::string key;
  for (const auto& row : rows) {
    key = text_or_empty(row, "schema_name");
    key += '\0';
    key += text_or_empty(row, "table_name");
    const auto it = by_name.find(key);
    // A column row can lack a table here, for example when the table was created between the two
    // queries; such a row is dropped.
    if (it == by_name.end()) continue;
    std::optional<std::int64_t> max_length = read_postgres_i64(row, "max_length");
    // PostgreSQL stores a negative attlen for types of variable length, such as -1 for text. These
    // get no length, while an int4 column keeps 4.
    if (max_length && *max_length <= 0) max_length.reset();
    s.tables[it->second].columns.push_back(TableColumn{.name = text_or_empty(row, "column_name"),
                                                       .data_type = text_or_empty(row, "data_type"),
                                                       .nullable = read_postgres_bool(row, "nullable"),
                                                       .max_length = max_length});
  }
}

// Each entry is the text pg_get_indexdef gives for one index column, quoted when the name needs
// it. Unquoting makes "Order Id" match the plain name in the column list; an expression such as
// lower(email) stays as it is.
std::vector<std::string> index_columns(const PgRow& row, std::string_view column) {
  auto list = read_postgres_text_list(row, column).value_or(std::vector<std::string>{});
  for (auto& c : list) c = unquote_index_column(std::move(c));
  return list;
}

void read_indexes(Snapshot& s, const std::vector<PgRow>& rows) {
  for (const auto& row : rows) {
    // A flag that is absent, not boolean or NULL counts as invalid below, so an index is shown as
    // valid only when the server clearly said so.
    const PgValue* valid = row.find("indisvalid");
    const bool has_valid = valid != nullptr && valid->type == pg_type::boolean && valid->data;
    // PostgreSQL keeps one idx_scan counter for an index, which goes into seeks; scans and lookups
    // stay 0 so that the same use is not counted twice. Updates holds the writes to the whole
    // table, not those to this index alone.
    s.indexes.push_back(IndexStat{.schema = text_or_empty(row, "schema_name"),
                                  .table = text_or_empty(row, "table_name"),
                                  .name = text_or_empty(row, "index_name"),
                                  .columns = index_columns(row, "key_columns"),
                                  .included = index_columns(row, "included_columns"),
                                  .definition = text_or_empty(row, "definition"),
                                  .is_unique = read_postgres_bool(row, "indisunique"),
                                  .is_primary_key = read_postgres_bool(row, "indisprimary"),
                                  .is_clustered = false,
                                  .is_disabled = false,
                                  .is_invalid = !has_valid || !read_postgres_bool(row, "indisvalid"),
                                  .is_partial = read_postgres_bool(row, "is_partial"),
                                  .size_bytes = read_postgres_i64(row, "size_bytes").value_or(0),
                                  .seeks = read_postgres_i64(row, "scans").value_or(0),
                                  .scans = 0,
                                  .lookups = 0,
                                  .updates = read_postgres_i64(row, "table_writes").value_or(0),
                                  .last_used = std::nullopt,
                                  .fragmentation_pct = std::nullopt,
                                  .is_partitioned = read_postgres_bool(row, "is_partitioned"),
                                  .parent_index_schema = read_postgres_text(row, "parent_schema"),
                                  .parent_index = read_postgres_text(row, "parent_index")});
  }
}

// A key whose column list cannot be read is kept with an empty list rather than dropped.
void read_foreign_keys(Snapshot& s, const std::vector<PgRow>& rows) {
  for (const auto& row : rows)
    s.foreign_keys.push_back(
        ForeignKey{.name = text_or_empty(row, "fk_name"),
                   .schema = text_or_empty(row, "schema_name"),
                   .table = text_or_empty(row, "table_name"),
                   .columns = read_postgres_text_list(row, "columns").value_or(std::vector<std::string>{}),
                   .referenced_schema = text_or_empty(row, "ref_schema"),
                   .referenced_table = text_or_empty(row, "ref_table")});
}

// What pg_stat_statements shows instead of the text of another role's statement to a role without
// pg_read_all_stats (its query id is hidden too).
constexpr std::string_view kHiddenStatementText = "<insufficient privilege>";
// Narrower than pg_monitor, which includes this role: it is enough to reveal the statement texts.
constexpr const char* kReadAllStatsRemedy = "GRANT pg_read_all_stats TO your_role;";

// One statement gets its own sentence because noun, verb and pronoun all change with the number.
std::string hidden_statements_detail(std::size_t hidden) {
  if (hidden == 1)
    return "1 statement run by another role was left out: this role may not read other roles' statement texts, so "
           "pg_stat_statements hides it.";
  return json::format_i64(static_cast<std::int64_t>(hidden)) +
         " statements run by other roles were left out: this role may not read other roles' statement texts, so "
         "pg_stat_statements hides them.";
}

// A hidden row is no statement text to advise on, and all hidden rows would share one empty id;
// it is left out, and one note tells how many were and how to see them next time.
void read_statements(Snapshot& s, const std::vector<PgRow>& rows, std::int64_t block_size) {
  std::size_t hidden = 0;
  for (const auto& row : rows) {
    // Compared before masking, so the placeholder is matched exactly as the server sent it.
    std::string text = text_or_empty(row, "query");
    if (text == kHiddenStatementText) {
      ++hidden;
      continue;
    }
    // The text is masked before it enters the snapshot, so passwords the masking recognises are
    // not stored. Reads stay in blocks, but temporary space is turned into bytes: 10 blocks of
    // 8192 give 81920.
    s.statements.push_back(
        Statement{.id = text_or_empty(row, "id"),
                  .text = mask_statement_passwords(Engine::postgres, text),
                  .calls = read_postgres_i64(row, "calls").value_or(0),
                  .total_time_ms = read_postgres_f64(row, "total_ms").value_or(0.0),
                  .mean_time_ms = read_postgres_f64(row, "mean_ms").value_or(0.0),
                  .max_time_ms = read_postgres_f64(row, "max_ms").value_or(0.0),
                  .rows_returned = read_postgres_i64(row, "rows_returned").value_or(0),
                  .logical_reads = read_postgres_i64(row, "logical_reads"),
                  .physical_reads = read_postgres_i64(row, "physical_reads"),
                  .temp_bytes = times(read_postgres_i64(row, "temp_blocks").value_or(0), block_size),
                  .cpu_time_ms = std::nullopt,
                  .plan = std::nullopt,
                  .last_execution = std::nullopt});
  }
  // Added once after the loop, when the count is final; with nothing hidden there is no note.
  if (hidden > 0)
    add_note(s, NoteSeverity::degraded, "slow query statistics", hidden_statements_detail(hidden), kReadAllStatsRemedy);
}

// Session queries get the same password masking as statement texts; a session without a query text
// stays without one.
std::optional<std::string> masked_query(const PgRow& row) {
  auto query = read_postgres_text(row, "query");
  if (query) *query = mask_statement_passwords(Engine::postgres, *query);
  return query;
}

void read_sessions(Snapshot& s, const std::vector<PgRow>& rows) {
  for (const auto& row : rows) {
    const auto pid = read_postgres_i32(row, "pid");
    const auto blockers = read_postgres_i32_list(row, "blockers");
    std::optional<std::string> blocked_by;
    // Only the first blocker is kept: {4211,4300} gives "4211". An empty array means the session
    // is not blocked and leaves the field unset, as does an unreadable one.
    if (blockers && !blockers->empty()) blocked_by = json::format_i64(blockers->front());
    s.sessions.push_back(SessionInfo{.session_id = pid ? json::format_i64(*pid) : std::string{},
                                     .state = read_postgres_text(row, "state").value_or("unknown"),
                                     .duration_seconds = read_postgres_f64(row, "duration_seconds").value_or(0.0),
                                     .query = masked_query(row),
                                     .blocked_by = std::move(blocked_by),
                                     .wait_type = read_postgres_text(row, "wait")});
  }
}

// The query callback hands back only an error text, so the choice between the "not installed"
// explanation and the server's own words rests on these two phrases.
bool names_missing_extension(const std::string& error) {
  return error.find("pg_stat_statements") != std::string::npos || error.find("does not exist") != std::string::npos;
}

}  // namespace

// Strips the quotes of a text that is exactly one quoted identifier and returns anything else
// unchanged. "a""b" becomes a"b, while "a" || "b" also starts and ends with a quote but is an
// expression and must stay whole.
std::string unquote_index_column(std::string text) {
  // Three characters are the least that can hold a name between two quotes.
  if (text.size() < 3 || text.front() != '"' || text.back() != '"') return text;
  std::string out;
  out.reserve(text.size() - 2);
  // Runs from the second character to the last but one, leaving out the enclosing quotes.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // A quote in the last inner place has only the closing quote after it, which cannot serve as
    // its twin, so a text like "a"" comes back unchanged.
    if (text[i] != '"') {
      out += text[i];
      continue;
    }
    // Inside one identifier a quote is always doubled; a lone one means several quoted parts.
    if (i + 2 >= text.size() || text[i + 1] != '"') return text;
    // The pair yields one quote, and the extra step passes over its second half.
    out += '"';
    ++i;
  }
  return out;
}

// Splits an index's columns into key and included ones. Version 11 brought INCLUDE and with it
// indnkeyatts: an index on (a, b) INCLUDE (c) has indnkeyatts 2 and indnatts 3, so positions 1 to
// 2 are keys and 3 is included. Older servers lack that column; there indnatts serves for both
// bounds and the included range is empty. An unknown version, 0, takes the older form.
std::string postgres_index_sql(std::int32_t version_num) {
  const std::string k = version_num >= 110000 ? "ix.indnkeyatts" : "ix.indnatts";
  // The left joins keep an index that has no statistics row or no parent: its counters become 0
  // and its parent names stay NULL. The parent, found through pg_inherits, ties a partition's
  // index to the index of the partitioned table.
  return "SELECT n.nspname AS schema_name, t.relname AS table_name, i.relname AS index_name, "
         "pg_get_indexdef(ix.indexrelid) AS definition, ix.indisunique, ix.indisprimary, ix.indisvalid, "
         "(ix.indpred IS NOT NULL) AS is_partial, pg_relation_size(ix.indexrelid) AS size_bytes, "
         "COALESCE(s.idx_scan, 0) AS scans, "
         // A HOT update writes no index entry, so it is no cost of keeping an index.
         "COALESCE(ts.n_tup_ins + ts.n_tup_upd - ts.n_tup_hot_upd + ts.n_tup_del, 0) AS table_writes, "
         "i.relkind = 'I' AS is_partitioned, pn.nspname AS parent_schema, pi.relname AS parent_index, ARRAY(SELECT pg_get_indexdef(ix.indexrelid, k, true) FROM generate_series(1, " +
         k + ") k) AS key_columns, ARRAY(SELECT pg_get_indexdef(ix.indexrelid, k, true) FROM generate_series(" + k +
         " + 1, ix.indnatts) k) AS included_columns FROM pg_index ix JOIN pg_class i ON i.oid = ix.indexrelid "
         "JOIN pg_class t ON t.oid = ix.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
         "LEFT JOIN pg_stat_user_indexes s ON s.indexrelid = ix.indexrelid LEFT JOIN pg_stat_user_tables ts ON "
         "ts.relid = ix.indrelid LEFT JOIN pg_inherits h ON h.inhrelid = ix.indexrelid "
         "LEFT JOIN pg_class pi ON pi.oid = h.inhparent LEFT JOIN pg_namespace pn ON pn.oid = pi.relnamespace WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT "
         "LIKE 'pg_toast%'";
}

// The timing columns were renamed in version 13, for example total_time to total_exec_time, and
// toplevel came in version 14; naming a column the server lacks would fail the whole query. The
// aliases hide the difference from read_statements.
std::string postgres_statement_sql(std::int32_t version_num) {
  const bool exec = version_num >= 130000;
  const std::string total = exec ? "total_exec_time" : "total_time";
  const std::string mean = exec ? "mean_exec_time" : "mean_time";
  const std::string max = exec ? "max_exec_time" : "max_time";
  // Keeps out statements run inside functions, whose time is already part of the calling
  // statement's. Before version 14 the view cannot tell them apart, so no condition is added.
  const std::string toplevel = version_num >= 140000 ? "AND s.toplevel" : "";
  // The limit applies after sorting by total time, so the statements that cost most overall are
  // kept, even if each call is quick. Hidden rows take up places among the 50 too.
  return "SELECT s.queryid::text AS id, s.query, s.calls, s." + total + " AS total_ms, s." + mean +
         " AS mean_ms, s." + max +
         " AS max_ms, s.rows AS rows_returned, s.shared_blks_hit + s.shared_blks_read AS logical_reads, "
         "s.shared_blks_read AS physical_reads, s.temp_blks_written AS temp_blocks FROM "
         "pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = current_database() " +
         toplevel + " ORDER BY s." + total + " DESC LIMIT 50";
}

// Fails only when there is no callback, the first query fails or it returns no row. Otherwise a
// snapshot comes back, with notes for the sections that could not be read.
Result<Snapshot> collect_postgres(const PgQuery& query, PostgresCollectTarget target) {
  if (!query) return fail("read server version: no connection to the server");
  // Stand in for results the caller did not ask for, so the code below can write and read through
  // both pointers without testing them again.
  std::int64_t unused_block_size = 0;
  std::int32_t unused_version_num = 0;
  if (target.block_size == nullptr) target.block_size = &unused_block_size;
  if (target.version_num == nullptr) target.version_num = &unused_version_num;
  auto facts = query(kServerFactsSql);
  if (!facts) return fail("read server version: " + facts.error());
  if (facts->empty()) return fail("server returned no version");
  // A reference into facts, which must stay alive while the fields are read. The version and block
  // size reach the caller here, before any later query runs. An unreadable version becomes 0 and
  // an unreadable block size 8192.
  const PgRow& first = facts->front();
  *target.version_num = read_postgres_i32(first, "version_num").value_or(0);
  *target.block_size = read_postgres_i32(first, "block_size").value_or(8192);
  const std::optional<double> uptime = read_postgres_f64(first, "uptime_hours");
  const std::int64_t shared_buffers = read_postgres_i64(first, "shared_buffers_blocks").value_or(0);
  std::string version = read_postgres_text(first, "version").value_or("unknown");

  // Starts from the uptime and takes the time since the last reset when that is shorter: 100 hours
  // up and a reset 30 hours ago give 30. A failed query or a NULL leaves the uptime, and without
  // an uptime the reset time stands alone.
  std::optional<double> window = uptime;
  if (auto reset = query(kStatsWindowSql); reset && !reset->empty()) {
    if (auto h = read_postgres_f64(reset->front(), "hours")) window = uptime ? std::min(*uptime, *h) : *h;
  }

  const std::int32_t version_num = *target.version_num;
  const std::int64_t block_size = *target.block_size;
  // The major version is the number divided by 10000, so 160004 gives 16. The memory figure is the
  // shared buffer pool, not the machine's memory: 16384 blocks of 8192 bytes are 134217728 bytes,
  // or 128 MB. Multiplying before dividing keeps blocks smaller than a megabyte from rounding to
  // 0.
  Snapshot s{.schema_version = SNAPSHOT_SCHEMA_VERSION,
             .collected_at = json::utc_now(),
             .engine = Engine::postgres,
             .server = ServerInfo{.version = std::move(version),
                                  .major_version = version_num > 0 ? static_cast<std::uint32_t>(version_num / 10000) : 0,
                                  .edition = std::nullopt,
                                  .cpu_count = std::nullopt,
                                  .memory_mb = times(shared_buffers, block_size) / 1'048'576,
                                  .stats_window_hours = window},
             .database = std::string(target.database)};

  if (auto rows = query(kSettingsSql)) {
    read_settings(s, *rows);
  } else {
    add_note(s, NoteSeverity::degraded, "server settings", rows.error(), std::nullopt);
  }

  if (auto rows = query(kTablesSql)) {
    read_tables(s, *rows);
    // Asked for only after the tables were read, since without them every column row would be
    // dropped.
    if (auto columns = query(kColumnsSql)) read_columns(s, *columns);
  } else {
    add_note(s, NoteSeverity::degraded, "table sizes and vacuum statistics", rows.error(), kMonitorRemedy);
  }

  // Built for the server's version rather than fixed, because the catalog columns it names differ
  // between releases.
  if (auto rows = query(postgres_index_sql(version_num))) {
    read_indexes(s, *rows);
  } else {
    add_note(s, NoteSeverity::degraded, "index usage statistics", rows.error(), kMonitorRemedy);
  }

  if (auto rows = query(kForeignKeysSql)) {
    read_foreign_keys(s, *rows);
  } else {
    add_note(s, NoteSeverity::degraded, "foreign keys", rows.error(), std::nullopt);
  }

  if (auto rows = query(postgres_statement_sql(version_num))) {
    read_statements(s, *rows, block_size);
  } else {
    // A missing extension is an ordinary state, so it gets a plain explanation; for other errors
    // the server's own text is shown.
    add_note(s, NoteSeverity::degraded, "slow query statistics",
             names_missing_extension(rows.error()) ? std::string(kNoStatementsDetail) : rows.error(),
             kStatementsRemedy);
  }

  if (auto rows = query(kSessionsSql)) {
    read_sessions(s, *rows);
  } else {
    add_note(s, NoteSeverity::degraded, "running sessions and blocking", rows.error(), std::nullopt);
  }

  // Added on every scan that gets this far, as no query here gathers wait history; being
  // information, it does not mark the scan as degraded.
  add_note(s, NoteSeverity::info, "wait statistics", kWaitsDetail, kWaitsRemedy);
  return s;
}

// Binds the general form to a live connection. The pointers lead into the connection itself, so
// its block size and version number are updated as soon as the server facts are read, even if a
// later section fails.
Result<Snapshot> collect_postgres(PostgresConnection& connection) {
  return collect_postgres(
      [&connection](const std::string& sql) { return query_postgres(connection.client, sql); },
      PostgresCollectTarget{
          .database = connection.database, .block_size = &connection.block_size, .version_num = &connection.version_num});
}

}  // namespace td
