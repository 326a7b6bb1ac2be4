#pragma once
// Per-table lookups built once per analysis. They answer exactly what the plain walks in
// helpers.h answer (same ASCII case-insensitive matching of schema and table, same first
// match, same order), in constant time per question instead of a walk of the snapshot.

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "snapshot/records.h"

namespace td {

class TableLookup {
 public:
  explicit TableLookup(const Snapshot& snapshot);
  TableLookup(const TableLookup&) = delete;
  TableLookup& operator=(const TableLookup&) = delete;

  // As find_table_stat: the first table with this schema and name.
  [[nodiscard]] const TableStat* table(std::string_view schema, std::string_view name) const;
  // As collect_table_indexes over the snapshot's indexes: every index on the table, in snapshot order.
  [[nodiscard]] const std::vector<std::reference_wrapper<const IndexStat>>& indexes(std::string_view schema,
                                                                                   std::string_view name) const;
  // Every foreign key declared on the table, in snapshot order.
  [[nodiscard]] const std::vector<std::reference_wrapper<const ForeignKey>>& foreign_keys(
      std::string_view schema, std::string_view name) const;

 private:
  // Views into the snapshot's own strings: no key is copied or lowered.
  struct Key {
    std::string_view schema{};
    std::string_view name{};
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct KeyEqual {
    bool operator()(const Key& a, const Key& b) const noexcept;
  };

  std::unordered_map<Key, const TableStat*, KeyHash, KeyEqual> tables_{};
  std::unordered_map<Key, std::vector<std::reference_wrapper<const IndexStat>>, KeyHash, KeyEqual> indexes_{};
  std::unordered_map<Key, std::vector<std::reference_wrapper<const ForeignKey>>, KeyHash, KeyEqual> foreign_keys_{};
};

// Whole-word mentions of table names in the statements, for many tables against one statement
// list: answers as collect_statements_mentioning does.
class StatementMentions {
 public:
  explicit StatementMentions(const std::vector<Statement>& statements);
  StatementMentions(const StatementMentions&) = delete;
  StatementMentions& operator=(const StatementMentions&) = delete;

  [[nodiscard]] std::vector<std::string> collect(const TableStat& table, std::size_t limit) const;

 private:
  const std::vector<Statement>& statements_;
  std::vector<std::string> lowered_{};
  // Lowered word (a maximal run of letters, digits and "_") -> statements holding it, ascending, once each.
  std::unordered_map<std::string_view, std::vector<std::size_t>> words_{};
};

// Index names that fix SQL already proposes. A suggested name ("IX_" then letters, digits and "_",
// at most 63 bytes) appears inside an SQL text exactly when it starts one of the text's "IX_"
// occurrences, so only the word after each occurrence is kept.
class ProposedIndexNames {
 public:
  void add_sql(std::string_view sql);
  // True when `name` occurs anywhere in an added text. `name` must be a suggest_index_name result.
  [[nodiscard]] bool contains(std::string_view name) const;

 private:
  std::set<std::string, std::less<>> starts_{};
};

}  // namespace td
