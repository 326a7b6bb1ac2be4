#pragma once
// Lookups, index names and index DDL shared by the indexing family and its neighbours.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/records.h"

namespace td {

// First table whose schema and name match, ASCII case-insensitively; nullptr when none.
[[nodiscard]] const TableStat* find_table_stat(const Snapshot& snapshot, std::string_view schema,
                                               std::string_view table);

[[nodiscard]] bool index_on_table(const IndexStat& index, std::string_view schema, std::string_view table);

[[nodiscard]] std::vector<std::reference_wrapper<const IndexStat>> collect_table_indexes(
    const std::vector<IndexStat>& indexes, std::string_view schema, std::string_view table);

// Whole-word, ASCII case-insensitive search for the table's name (not its schema).
[[nodiscard]] bool mentions_table(const TableStat& table, const Statement& statement);
// The same search over text and name already ASCII-lowered.
[[nodiscard]] bool mentions_lowered(std::string_view text, std::string_view name);
[[nodiscard]] bool is_word_byte(unsigned char c);

[[nodiscard]] std::vector<std::string> collect_statements_mentioning(const std::vector<Statement>& statements,
                                                                     const TableStat& table, std::size_t limit);

// Entries of `columns` not in `exclude` (ASCII case-insensitive); duplicates within `columns` stay.
[[nodiscard]] std::vector<std::string> collect_new_columns(const std::vector<std::string>& columns,
                                                           const std::vector<std::string>& exclude);

// Every character but an ASCII letter or digit becomes one "_".
[[nodiscard]] std::string sanitize_index_name(std::string_view text);

// IX_{table}_{column}..., sanitised and cut to 63 characters.
[[nodiscard]] std::string suggest_index_name(std::string_view table, const std::vector<std::string>& columns);

[[nodiscard]] std::vector<std::string> quote_idents(Engine engine, const std::vector<std::string>& columns);

[[nodiscard]] std::string create_index_sql(Engine engine, std::string_view index_name, std::string_view schema,
                                           std::string_view table, const std::vector<std::string>& key_columns,
                                           const std::vector<std::string>& include_columns);

[[nodiscard]] std::string drop_index_sql(Engine engine, std::string_view index_name, std::string_view schema,
                                         std::string_view table);

// Joins with ", ", as titles and evidence list columns.
[[nodiscard]] std::string join_names(const std::vector<std::string>& names);

// A name put into a "--" line of fix SQL: a line break would end the comment and turn the
// rest of the name into SQL, so CR and LF become spaces.
[[nodiscard]] std::string comment_safe(std::string_view text);

}  // namespace td
