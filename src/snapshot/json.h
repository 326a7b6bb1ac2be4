/*
 * Describes the snapshot types to the JSON library at compile time and wraps its templates in one
 * plainly named function per type and direction. Each RecordDesc pairs a key with a member
 * pointer, and each EnumDesc lists the words for an enumeration; the functions in td pick the
 * template for their type and hold no state. Other code walks the same lists: encode_snapshot_file
 * first checks the members through them, then estimates the length from them, then writes.
 * Decoding runs deserialize_snapshot, then the reader's finish, then the comparison of
 * schema_version. A change to a list therefore reaches the check, the estimate, the writers and
 * the readers together.
 */
#pragma once
// JSON forms of the snapshot records. Each record has one field list below; it drives the compact
// writer (command answers), the indented writer (snapshot files) and both reading forms, so keys,
// order and required members cannot drift apart between them.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "json/result.h"
#include "json/value.h"
#include "json/writer.h"
#include "snapshot/records.h"

// An Engine is carried in JSON as a word, not a number. The words are part of the file format, so
// changing one changes what already written files must contain to be read.
template <>
struct td::json::EnumDesc<td::Engine> {
  // Nothing here ties a word to its enumerator except its position, so the order has to follow the
  // enumeration. The explicit size 2 makes a third word a compile error until the size is raised,
  // but a size raised without a word would leave an empty entry.
  static constexpr std::array<std::string_view, 2> names{"sql_server", "postgres"};
};

// The size estimate takes the length of the chosen word plus two quotes: info counts 6 and
// degraded counts 10. The check before writing has no case for enumerations, so a severity does
// not stop a file from being written.
template <>
struct td::json::EnumDesc<td::NoteSeverity> {
  // Reordering these would compile and still swap the meaning of info and degraded, because both
  // entries have the same type.
  static constexpr std::array<std::string_view, 2> names{"info", "degraded"};
};

// The fields differ in type, so the list is a tuple rather than an array, and file.cpp goes
// through it with std::apply and a fold over the entries.
template <>
struct td::json::RecordDesc<td::ServerInfo> {
  // A separate literal, so renaming the C++ type leaves this text as it was until it is edited
  // here as well.
  static constexpr std::string_view name = "ServerInfo";
  static constexpr auto fields = std::make_tuple(
      td::json::field("version", &td::ServerInfo::version),
      td::json::field("major_version", &td::ServerInfo::major_version),
      td::json::field("edition", &td::ServerInfo::edition),
      td::json::field("cpu_count", &td::ServerInfo::cpu_count),
      td::json::field("memory_mb", &td::ServerInfo::memory_mb),
      td::json::field("stats_window_hours", &td::ServerInfo::stats_window_hours));
};

// Key and member are given separately: a member can be renamed in C++ with its key left alone, and
// files keep their shape. Changing the quoted key is a format change.
template <>
struct td::json::RecordDesc<td::Setting> {
  static constexpr std::string_view name = "Setting";
  static constexpr auto fields = std::make_tuple(
      td::json::field("name", &td::Setting::name),
      td::json::field("value", &td::Setting::value),
      td::json::field("unit", &td::Setting::unit),
      td::json::field("source", &td::Setting::source));
};

// These entries supply the path in an encoding error. If total_time_ms of the fourth statement is
// infinite, check_member gives the reason, check_record puts .total_time_ms before it, the vector
// step adds [3] and the Snapshot list adds .statements. The first dot is then cut off, so the
// message names statements[3].total_time_ms.
template <>
struct td::json::RecordDesc<td::Statement> {
  static constexpr std::string_view name = "Statement";
  static constexpr auto fields = std::make_tuple(
      td::json::field("id", &td::Statement::id),
      td::json::field("text", &td::Statement::text),
      td::json::field("calls", &td::Statement::calls),
      td::json::field("total_time_ms", &td::Statement::total_time_ms),
      td::json::field("mean_time_ms", &td::Statement::mean_time_ms),
      td::json::field("max_time_ms", &td::Statement::max_time_ms),
      td::json::field("rows_returned", &td::Statement::rows_returned),
      td::json::field("logical_reads", &td::Statement::logical_reads),
      td::json::field("physical_reads", &td::Statement::physical_reads),
      td::json::field("temp_bytes", &td::Statement::temp_bytes),
      td::json::field("cpu_time_ms", &td::Statement::cpu_time_ms),
      td::json::field("plan", &td::Statement::plan),
      td::json::field("last_execution", &td::Statement::last_execution));
};

// Stands before TableStat because a specialization must be declared before the first use that
// would instantiate the general template.
template <>
struct td::json::RecordDesc<td::TableColumn> {
  static constexpr std::string_view name = "TableColumn";
  static constexpr auto fields = std::make_tuple(
      td::json::field("name", &td::TableColumn::name),
      td::json::field("data_type", &td::TableColumn::data_type),
      td::json::field("nullable", &td::TableColumn::nullable),
      td::json::field("max_length", &td::TableColumn::max_length));
};

// Entries made with field, defaulted and written_when_set all offer a name and a member, which is
// what file.cpp uses, so the check and the size estimate treat the three kinds alike. A time stamp
// is checked whether it is plain or optional: seconds of 253402300800 are one past the limit and
// stop the encoding, while an empty optional passes.
template <>
struct td::json::RecordDesc<td::TableStat> {
  static constexpr std::string_view name = "TableStat";
  static constexpr auto fields = std::make_tuple(
      td::json::field("schema", &td::TableStat::schema),
      td::json::field("name", &td::TableStat::name),
      td::json::field("row_count", &td::TableStat::row_count),
      td::json::field("total_bytes", &td::TableStat::total_bytes),
      td::json::field("index_bytes", &td::TableStat::index_bytes),
      td::json::field("has_primary_key", &td::TableStat::has_primary_key),
      td::json::defaulted("columns", &td::TableStat::columns),
      td::json::field("full_scans", &td::TableStat::full_scans),
      td::json::field("index_lookups", &td::TableStat::index_lookups),
      td::json::field("dead_rows", &td::TableStat::dead_rows),
      td::json::field("last_vacuum", &td::TableStat::last_vacuum),
      td::json::field("last_analyze", &td::TableStat::last_analyze),
      td::json::field("stats_updated", &td::TableStat::stats_updated),
      td::json::field("rows_modified_since_stats", &td::TableStat::rows_modified_since_stats),
      td::json::written_when_set("is_partitioned", &td::TableStat::is_partitioned));
};

// The size estimate counts the written_when_set entries whatever they hold, so it can exceed the
// real length. For an index inside a snapshot, is_partitioned adds 8 for the line break and
// indent, 14 for the key and 4 for its punctuation, 26 in all before the value.
template <>
struct td::json::RecordDesc<td::IndexStat> {
  static constexpr std::string_view name = "IndexStat";
  static constexpr auto fields = std::make_tuple(
      td::json::field("schema", &td::IndexStat::schema),
      td::json::field("table", &td::IndexStat::table),
      td::json::field("name", &td::IndexStat::name),
      td::json::field("columns", &td::IndexStat::columns),
      td::json::field("included", &td::IndexStat::included),
      td::json::field("definition", &td::IndexStat::definition),
      td::json::field("is_unique", &td::IndexStat::is_unique),
      td::json::field("is_primary_key", &td::IndexStat::is_primary_key),
      td::json::field("is_clustered", &td::IndexStat::is_clustered),
      td::json::field("is_disabled", &td::IndexStat::is_disabled),
      td::json::field("is_invalid", &td::IndexStat::is_invalid),
      td::json::field("is_partial", &td::IndexStat::is_partial),
      td::json::field("size_bytes", &td::IndexStat::size_bytes),
      td::json::field("seeks", &td::IndexStat::seeks),
      td::json::field("scans", &td::IndexStat::scans),
      td::json::field("lookups", &td::IndexStat::lookups),
      td::json::field("updates", &td::IndexStat::updates),
      td::json::field("last_used", &td::IndexStat::last_used),
      td::json::field("fragmentation_pct", &td::IndexStat::fragmentation_pct),
      td::json::written_when_set("is_partitioned", &td::IndexStat::is_partitioned),
      td::json::written_when_set("parent_index_schema", &td::IndexStat::parent_index_schema),
      td::json::written_when_set("parent_index", &td::IndexStat::parent_index));
};

// Lists the referencing columns but no referenced ones; only the schema and name of the target
// table are kept. A reader of the JSON cannot tell from this record which columns of that table
// are meant.
template <>
struct td::json::RecordDesc<td::ForeignKey> {
  static constexpr std::string_view name = "ForeignKey";
  static constexpr auto fields = std::make_tuple(
      td::json::field("name", &td::ForeignKey::name),
      td::json::field("schema", &td::ForeignKey::schema),
      td::json::field("table", &td::ForeignKey::table),
      td::json::field("columns", &td::ForeignKey::columns),
      td::json::field("referenced_schema", &td::ForeignKey::referenced_schema),
      td::json::field("referenced_table", &td::ForeignKey::referenced_table));
};

// The equality, inequality and included columns are three separate keys, so the role of a column
// is told by the list that holds it. Moving a name between them changes the hint.
template <>
struct td::json::RecordDesc<td::MissingIndexHint> {
  static constexpr std::string_view name = "MissingIndexHint";
  static constexpr auto fields = std::make_tuple(
      td::json::field("schema", &td::MissingIndexHint::schema),
      td::json::field("table", &td::MissingIndexHint::table),
      td::json::field("equality_columns", &td::MissingIndexHint::equality_columns),
      td::json::field("inequality_columns", &td::MissingIndexHint::inequality_columns),
      td::json::field("included_columns", &td::MissingIndexHint::included_columns),
      td::json::field("user_seeks", &td::MissingIndexHint::user_seeks),
      td::json::field("user_scans", &td::MissingIndexHint::user_scans),
      td::json::field("avg_total_user_cost", &td::MissingIndexHint::avg_total_user_cost),
      td::json::field("avg_user_impact", &td::MissingIndexHint::avg_user_impact),
      td::json::field("last_user_seek", &td::MissingIndexHint::last_user_seek));
};

// A worked size estimate, for one element of waits in a snapshot: 6 for the braces and closing
// indent, 4 times 12 for line breaks, indents and key punctuation, and 9 + 12 + 13 + 19 for the
// keys. That makes 107 bytes before the four values are added.
template <>
struct td::json::RecordDesc<td::WaitStat> {
  static constexpr std::string_view name = "WaitStat";
  static constexpr auto fields = std::make_tuple(
      td::json::field("wait_type", &td::WaitStat::wait_type),
      td::json::field("wait_time_ms", &td::WaitStat::wait_time_ms),
      td::json::field("waiting_tasks", &td::WaitStat::waiting_tasks),
      td::json::field("signal_wait_time_ms", &td::WaitStat::signal_wait_time_ms));
};

// The wait_type key also occurs in WaitStat, but the two lists are independent; renaming it in one
// leaves the other unchanged.
template <>
struct td::json::RecordDesc<td::SessionInfo> {
  static constexpr std::string_view name = "SessionInfo";
  static constexpr auto fields = std::make_tuple(
      td::json::field("session_id", &td::SessionInfo::session_id),
      td::json::field("state", &td::SessionInfo::state),
      td::json::field("duration_seconds", &td::SessionInfo::duration_seconds),
      td::json::field("query", &td::SessionInfo::query),
      td::json::field("blocked_by", &td::SessionInfo::blocked_by),
      td::json::field("wait_type", &td::SessionInfo::wait_type));
};

// The severity entry relies on the EnumDesc for NoteSeverity above, which supplies its word; the
// descriptor must stay ahead of this one.
template <>
struct td::json::RecordDesc<td::CollectionNote> {
  static constexpr std::string_view name = "CollectionNote";
  static constexpr auto fields = std::make_tuple(
      td::json::field("severity", &td::CollectionNote::severity),
      td::json::field("subject", &td::CollectionNote::subject),
      td::json::field("detail", &td::CollectionNote::detail),
      td::json::field("remedy", &td::CollectionNote::remedy));
};

// Comes last so that the descriptors of the records it holds are already declared. The order also
// decides which problem is reported: the check stops at the first unreadable member, so with one
// bad value in statements and another in tables only the one in statements is named.
template <>
struct td::json::RecordDesc<td::Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  // The version check runs only on a snapshot that was read in full. A file whose keys no longer
  // fit these lists fails as not being a snapshot file and never gets as far as the message about
  // a different version, so changing the lists affects which error users of older files see.
  static constexpr auto fields = std::make_tuple(
      td::json::field("schema_version", &td::Snapshot::schema_version),
      td::json::field("collected_at", &td::Snapshot::collected_at),
      td::json::field("engine", &td::Snapshot::engine),
      td::json::field("server", &td::Snapshot::server),
      td::json::field("database", &td::Snapshot::database),
      td::json::field("settings", &td::Snapshot::settings),
      td::json::field("statements", &td::Snapshot::statements),
      td::json::field("tables", &td::Snapshot::tables),
      td::json::field("indexes", &td::Snapshot::indexes),
      td::json::field("foreign_keys", &td::Snapshot::foreign_keys),
      td::json::field("missing_index_hints", &td::Snapshot::missing_index_hints),
      td::json::field("waits", &td::Snapshot::waits),
      td::json::field("sessions", &td::Snapshot::sessions),
      td::json::field("notes", &td::Snapshot::notes));
};

namespace td {

// The named operations over the field lists above. Compact writers append to a buffer, indented
// writers go through the writer state, readers take the reader positioned before the value and
// leave what follows it to the caller; describe_* give the "struct …" expected-type texts.

inline void serialize_snapshot(std::string& out, const Snapshot& v) { json::write_compact(out, v); }
// Does not test the values itself. encode_snapshot_file calls check_record first, because a
// required float that is not finite would be written as null and could not be read back; another
// caller that wants a readable file needs the same check beforehand.
inline void serialize_snapshot_pretty(json::PrettyWriter& w, const Snapshot& v) { json::write_pretty(w, v); }
// Success means only that one Snapshot was read. decode_snapshot_file must still call finish to
// reject trailing content and compare schema_version, and both steps are left to any other caller
// too.
[[nodiscard]] inline Result<Snapshot> deserialize_snapshot(json::Reader& r) { return json::read<Snapshot>(r); }
// Needs neither a reader nor a value, since the text depends on the type alone.
[[nodiscard]] inline std::string describe_snapshot() { return json::Codec<Snapshot>::expected(); }

// Defined in a header that several source files may include, so inline is required on these
// functions; without it each of those files would emit its own definition and linking would fail.
inline void serialize_server_info(std::string& out, const ServerInfo& v) { json::write_compact(out, v); }
// The writer is taken by reference so that its state carries on in the caller. It is built over an
// output string, as in encode_snapshot_file, and that string has to outlive it.
inline void serialize_server_info_pretty(json::PrettyWriter& w, const ServerInfo& v) { json::write_pretty(w, v); }
// There is no vector form beside it; ServerInfo and Snapshot are the two records here that are
// read only singly.
[[nodiscard]] inline Result<ServerInfo> deserialize_server_info(json::Reader& r) { return json::read<ServerInfo>(r); }
[[nodiscard]] inline std::string describe_server_info() { return json::Codec<ServerInfo>::expected(); }

inline void serialize_setting(std::string& out, const Setting& v) { json::write_compact(out, v); }
inline void serialize_setting_pretty(json::PrettyWriter& w, const Setting& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<Setting> deserialize_setting(json::Reader& r) { return json::read<Setting>(r); }
// Reads a whole array in one call, so the reader must stand before the array and not before its
// first element.
[[nodiscard]] inline Result<std::vector<Setting>> deserialize_settings(json::Reader& r) {
  return json::read<std::vector<Setting>>(r);
}
[[nodiscard]] inline std::string describe_setting() { return json::Codec<Setting>::expected(); }

inline void serialize_statement(std::string& out, const Statement& v) { json::write_compact(out, v); }
inline void serialize_statement_pretty(json::PrettyWriter& w, const Statement& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<Statement> deserialize_statement(json::Reader& r) { return json::read<Statement>(r); }
// Uses the same Statement list as the statements member of a Snapshot, so an element has the same
// shape whether it arrives alone, in a bare array or inside a file.
[[nodiscard]] inline Result<std::vector<Statement>> deserialize_statements(json::Reader& r) {
  return json::read<std::vector<Statement>>(r);
}
[[nodiscard]] inline std::string describe_statement() { return json::Codec<Statement>::expected(); }

inline void serialize_table_column(std::string& out, const TableColumn& v) { json::write_compact(out, v); }
inline void serialize_table_column_pretty(json::PrettyWriter& w, const TableColumn& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<TableColumn> deserialize_table_column(json::Reader& r) {
  return json::read<TableColumn>(r);
}
// For a bare array of columns; the columns of a table are otherwise read as part of its TableStat.
[[nodiscard]] inline Result<std::vector<TableColumn>> deserialize_table_columns(json::Reader& r) {
  return json::read<std::vector<TableColumn>>(r);
}
[[nodiscard]] inline std::string describe_table_column() { return json::Codec<TableColumn>::expected(); }

inline void serialize_table_stat(std::string& out, const TableStat& v) { json::write_compact(out, v); }
inline void serialize_table_stat_pretty(json::PrettyWriter& w, const TableStat& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<TableStat> deserialize_table_stat(json::Reader& r) { return json::read<TableStat>(r); }
// The result carries either the tables or the error, and nodiscard makes the compiler warn a
// caller that drops it and so would miss a failed read.
[[nodiscard]] inline Result<std::vector<TableStat>> deserialize_table_stats(json::Reader& r) {
  return json::read<std::vector<TableStat>>(r);
}
[[nodiscard]] inline std::string describe_table_stat() { return json::Codec<TableStat>::expected(); }

inline void serialize_index_stat(std::string& out, const IndexStat& v) { json::write_compact(out, v); }
inline void serialize_index_stat_pretty(json::PrettyWriter& w, const IndexStat& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<IndexStat> deserialize_index_stat(json::Reader& r) { return json::read<IndexStat>(r); }
[[nodiscard]] inline Result<std::vector<IndexStat>> deserialize_index_stats(json::Reader& r) {
  return json::read<std::vector<IndexStat>>(r);
}
[[nodiscard]] inline std::string describe_index_stat() { return json::Codec<IndexStat>::expected(); }

inline void serialize_foreign_key(std::string& out, const ForeignKey& v) { json::write_compact(out, v); }
inline void serialize_foreign_key_pretty(json::PrettyWriter& w, const ForeignKey& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<ForeignKey> deserialize_foreign_key(json::Reader& r) { return json::read<ForeignKey>(r); }
// Only reads the records. The table names are not looked up against any tables, so a caller that
// joins the two must handle a name with no match.
[[nodiscard]] inline Result<std::vector<ForeignKey>> deserialize_foreign_keys(json::Reader& r) {
  return json::read<std::vector<ForeignKey>>(r);
}
[[nodiscard]] inline std::string describe_foreign_key() { return json::Codec<ForeignKey>::expected(); }

inline void serialize_missing_index_hint(std::string& out, const MissingIndexHint& v) { json::write_compact(out, v); }
inline void serialize_missing_index_hint_pretty(json::PrettyWriter& w, const MissingIndexHint& v) {
  json::write_pretty(w, v);
}
[[nodiscard]] inline Result<MissingIndexHint> deserialize_missing_index_hint(json::Reader& r) {
  return json::read<MissingIndexHint>(r);
}
// Kept separate from the index reader because hints and existing indexes have different field
// lists; an array of one kind does not have the shape of the other.
[[nodiscard]] inline Result<std::vector<MissingIndexHint>> deserialize_missing_index_hints(json::Reader& r) {
  return json::read<std::vector<MissingIndexHint>>(r);
}
[[nodiscard]] inline std::string describe_missing_index_hint() { return json::Codec<MissingIndexHint>::expected(); }

inline void serialize_wait_stat(std::string& out, const WaitStat& v) { json::write_compact(out, v); }
inline void serialize_wait_stat_pretty(json::PrettyWriter& w, const WaitStat& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<WaitStat> deserialize_wait_stat(json::Reader& r) { return json::read<WaitStat>(r); }
[[nodiscard]] inline Result<std::vector<WaitStat>> deserialize_wait_stats(json::Reader& r) {
  return json::read<std::vector<WaitStat>>(r);
}
[[nodiscard]] inline std::string describe_wait_stat() { return json::Codec<WaitStat>::expected(); }

inline void serialize_session_info(std::string& out, const SessionInfo& v) { json::write_compact(out, v); }
inline void serialize_session_info_pretty(json::PrettyWriter& w, const SessionInfo& v) { json::write_pretty(w, v); }
[[nodiscard]] inline Result<SessionInfo> deserialize_session_info(json::Reader& r) {
  return json::read<SessionInfo>(r);
}
[[nodiscard]] inline Result<std::vector<SessionInfo>> deserialize_session_infos(json::Reader& r) {
  return json::read<std::vector<SessionInfo>>(r);
}
[[nodiscard]] inline std::string describe_session_info() { return json::Codec<SessionInfo>::expected(); }

inline void serialize_collection_note(std::string& out, const CollectionNote& v) { json::write_compact(out, v); }
inline void serialize_collection_note_pretty(json::PrettyWriter& w, const CollectionNote& v) {
  json::write_pretty(w, v);
}
[[nodiscard]] inline Result<CollectionNote> deserialize_collection_note(json::Reader& r) {
  return json::read<CollectionNote>(r);
}
[[nodiscard]] inline Result<std::vector<CollectionNote>> deserialize_collection_notes(json::Reader& r) {
  return json::read<std::vector<CollectionNote>>(r);
}
[[nodiscard]] inline std::string describe_collection_note() { return json::Codec<CollectionNote>::expected(); }

// The word as a JSON string; the same in both forms.
inline void serialize_engine(std::string& out, Engine e) { json::write_compact(out, e); }
// Takes the enumerator by value and appends to the string, so text already in it is kept.
inline void serialize_note_severity(std::string& out, NoteSeverity s) { json::write_compact(out, s); }

// The word as a string, or the one-key object {"word": null}.
[[nodiscard]] inline Result<Engine> deserialize_engine(json::Reader& r) { return json::read<Engine>(r); }
// Unlike Engine, a severity has no matcher for values parsed earlier; it is read only from a
// reader.
[[nodiscard]] inline Result<NoteSeverity> deserialize_note_severity(json::Reader& r) {
  return json::read<NoteSeverity>(r);
}

// For command arguments that arrive already parsed. Errors carry no position; the caller wraps them.
[[nodiscard]] inline Result<Engine> match_engine_variant(const json::Value& v) { return json::from_value<Engine>(v); }
// For a caller that already holds the bare word, without JSON quotes around it. A word outside the
// Engine list has no enumerator to return, which is why this gives a Result and not a plain
// Engine.
[[nodiscard]] inline Result<Engine> match_engine_variant(std::string_view name) {
  return json::match_variant<Engine>(name);
}

}  // namespace td
