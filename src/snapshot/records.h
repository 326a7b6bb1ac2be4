/*
 * Plain value types for what was read from one database. A Snapshot owns all its records through
 * vectors, and the records point at tables and columns by name, not by pointer, so a snapshot can
 * be copied or compared freely. Optional fields keep an absent value apart from a real zero or
 * empty string. Each struct has a defaulted operator==, so a new field joins the comparison by
 * itself.
 */
#pragma once
// The records one collection reads from one database. Field order is the JSON key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/time.h"

namespace td {

inline constexpr std::uint32_t SNAPSHOT_SCHEMA_VERSION = 1;

// engine_display_name and diagnose_connection_error switch over this with no default and end in
// std::unreachable, so a new value needs a case in both.
enum class Engine { sql_server, postgres };

enum class NoteSeverity { info, degraded };

struct ServerInfo {
  std::string version{};
  // Not optional, so a version that was never set reads as 0.
  std::uint32_t major_version = 0;
  std::optional<std::string> edition{};
  std::optional<std::int64_t> cpu_count{};
  std::optional<std::int64_t> memory_mb{};
  std::optional<double> stats_window_hours{};
  bool operator==(const ServerInfo&) const = default;
};

struct Setting {
  std::string name{};
  std::string value{};
  std::optional<std::string> unit{};
  std::optional<std::string> source{};
  bool operator==(const Setting&) const = default;
};

struct Statement {
  std::string id{};
  std::string text{};
  std::int64_t calls = 0;
  double total_time_ms = 0.0;
  // Stored beside calls and total_time_ms, not computed from them; nothing in this type keeps the
  // three in step.
  double mean_time_ms = 0.0;
  double max_time_ms = 0.0;
  std::int64_t rows_returned = 0;
  std::optional<std::int64_t> logical_reads{};
  std::optional<std::int64_t> physical_reads{};
  std::optional<std::int64_t> temp_bytes{};
  std::optional<double> cpu_time_ms{};
  std::optional<std::string> plan{};
  std::optional<UtcTime> last_execution{};
  // Doubles are compared exactly, and a NaN in one makes a statement unequal even to itself.
  bool operator==(const Statement&) const = default;
};

struct TableColumn {
  std::string name{};
  std::string data_type{};
  bool nullable = false;
  std::optional<std::int64_t> max_length{};
  bool operator==(const TableColumn&) const = default;
};

struct TableStat {
  std::string schema{};
  std::string name{};
  // The plain counters start at 0, so one that was never set looks like a real 0, unlike the
  // optional fields below.
  std::int64_t row_count = 0;
  std::int64_t total_bytes = 0;
  std::int64_t index_bytes = 0;
  bool has_primary_key = false;
  std::vector<TableColumn> columns{};
  std::int64_t full_scans = 0;
  std::int64_t index_lookups = 0;
  std::optional<std::int64_t> dead_rows{};
  std::optional<UtcTime> last_vacuum{};
  std::optional<UtcTime> last_analyze{};
  std::optional<UtcTime> stats_updated{};
  std::optional<std::int64_t> rows_modified_since_stats{};
  // A PostgreSQL partitioned table: it holds no rows itself, its partitions do, and it refuses
  // CREATE INDEX CONCURRENTLY. Files written before it existed read as false.
  bool is_partitioned = false;
  bool operator==(const TableStat&) const = default;
};

struct IndexStat {
  std::string schema{};
  std::string table{};
  std::string name{};
  // Order counts in the comparison: {a, b} and {b, a} make two indexes unequal.
  std::vector<std::string> columns{};
  std::vector<std::string> included{};
  std::string definition{};
  bool is_unique = false;
  bool is_primary_key = false;
  bool is_clustered = false;
  bool is_disabled = false;
  bool is_invalid = false;
  bool is_partial = false;
  std::int64_t size_bytes = 0;
  std::int64_t seeks = 0;
  std::int64_t scans = 0;
  std::int64_t lookups = 0;
  std::int64_t updates = 0;
  std::optional<UtcTime> last_used{};
  std::optional<double> fragmentation_pct{};
  // A PostgreSQL partitioned index: its data and counters are in its partitions' indexes, and it
  // is created and dropped only without CONCURRENTLY.
  bool is_partitioned = false;
  // The parent table's index this partition's index is attached to; the server refuses to drop
  // an attached index alone. Both none when it is attached to nothing.
  std::optional<std::string> parent_index_schema{};
  std::optional<std::string> parent_index{};
  bool operator==(const IndexStat&) const = default;
};

struct ForeignKey {
  std::string name{};
  std::string schema{};
  std::string table{};
  // The one column list here; the referenced side is named by schema and table alone.
  std::vector<std::string> columns{};
  std::string referenced_schema{};
  std::string referenced_table{};
  bool operator==(const ForeignKey&) const = default;
};

struct MissingIndexHint {
  std::string schema{};
  std::string table{};
  // The three lists stay apart because an index key normally takes equality columns first, then
  // inequality columns, while included columns sit outside the key.
  std::vector<std::string> equality_columns{};
  std::vector<std::string> inequality_columns{};
  std::vector<std::string> included_columns{};
  std::int64_t user_seeks = 0;
  std::int64_t user_scans = 0;
  double avg_total_user_cost = 0.0;
  double avg_user_impact = 0.0;
  std::optional<UtcTime> last_user_seek{};
  bool operator==(const MissingIndexHint&) const = default;
};

struct WaitStat {
  std::string wait_type{};
  double wait_time_ms = 0.0;
  std::int64_t waiting_tasks = 0;
  std::optional<double> signal_wait_time_ms{};
  bool operator==(const WaitStat&) const = default;
};

struct SessionInfo {
  std::string session_id{};
  std::string state{};
  double duration_seconds = 0.0;
  std::optional<std::string> query{};
  std::optional<std::string> blocked_by{};
  std::optional<std::string> wait_type{};
  bool operator==(const SessionInfo&) const = default;
};

struct CollectionNote {
  NoteSeverity severity = NoteSeverity::info;
  std::string subject{};
  std::string detail{};
  // None when add_note gets no remedy; an empty string passed to it stays a present, empty remedy.
  std::optional<std::string> remedy{};
  bool operator==(const CollectionNote&) const = default;
};

struct Snapshot {
  std::uint32_t schema_version = SNAPSHOT_SCHEMA_VERSION;
  UtcTime collected_at{};
  // Starts as sql_server, so code that fills a snapshot from PostgreSQL must set it.
  Engine engine = Engine::sql_server;
  ServerInfo server{};
  std::string database{};
  std::vector<Setting> settings{};
  std::vector<Statement> statements{};
  std::vector<TableStat> tables{};
  std::vector<IndexStat> indexes{};
  std::vector<ForeignKey> foreign_keys{};
  std::vector<MissingIndexHint> missing_index_hints{};
  std::vector<WaitStat> waits{};
  std::vector<SessionInfo> sessions{};
  std::vector<CollectionNote> notes{};
  // Covers collected_at too, so two collections with the same contents but different times are
  // unequal.
  bool operator==(const Snapshot&) const = default;
};

// "SQL Server" or "PostgreSQL".
const char* engine_display_name(Engine engine);

}  // namespace td
