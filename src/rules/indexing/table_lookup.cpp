/*
 * Prepares a snapshot for quick searching by the indexing rules. TableLookup maps a schema and
 * table name, ignoring ASCII case, to the table's record, indexes and foreign keys; it points into
 * the snapshot, which has to outlive it unchanged. StatementMentions lowers all statement texts
 * first and then records which statements hold each word, so finding queries for a table rarely
 * needs a full scan. ProposedIndexNames collects index names from SQL as findings are added and is
 * asked before another index is proposed.
 */
#include "rules/indexing/table_lookup.h"

#include <algorithm>
#include <cstdint>

#include "rules/indexing/helpers.h"
#include "rules/text.h"

namespace td {
namespace {

// Must fold the same letters as ascii_iequals, or keys that compare equal could hash differently
// and be missed.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the folded bytes; each part is closed by its length, so ("a.b", "c") and ("a", "b.c")
// stay apart as ascii_iequals on each part keeps them apart.
void hash_part(std::uint64_t& hash, std::string_view part) {
  for (const char c : part) {
    // Where char is signed, a byte above 127 would be negative without the cast and would flip the
    // upper bits of the hash.
    hash ^= static_cast<unsigned char>(fold(c));
    hash *= 0x100000001b3ULL;
  }
  hash ^= part.size();
  hash *= 0x100000001b3ULL;
}

// Unlike operator[], this works on a const map and adds no entry. The static empty value gives
// callers a reference that stays valid after the call.
template <class Map>
const typename Map::mapped_type& find_or_empty(const Map& map, const typename Map::key_type& key) {
  static const typename Map::mapped_type kEmpty{};
  const auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second;
}

// True for an empty text, so collect turns away empty names before asking.
bool all_word_bytes(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return is_word_byte(static_cast<unsigned char>(c)); });
}

}  // namespace

std::size_t TableLookup::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash_part(hash, key.schema);
  hash_part(hash, key.name);
  return static_cast<std::size_t>(hash);
}

bool TableLookup::KeyEqual::operator()(const Key& a, const Key& b) const noexcept {
  return ascii_iequals(a.schema, b.schema) && ascii_iequals(a.name, b.name);
}

// Lists keep the snapshot's order, and operator[] starts a table's list at its first index or
// foreign key.
TableLookup::TableLookup(const Snapshot& snapshot) {
  tables_.reserve(snapshot.tables.size());
  // try_emplace keeps the first table of a name, as the walk returns the first match.
  for (const auto& t : snapshot.tables) tables_.try_emplace(Key{t.schema, t.name}, &t);
  indexes_.reserve(snapshot.tables.size());
  for (const auto& x : snapshot.indexes) indexes_[Key{x.schema, x.table}].emplace_back(x);
  for (const auto& k : snapshot.foreign_keys) foreign_keys_[Key{k.schema, k.table}].emplace_back(k);
}

const TableStat* TableLookup::table(std::string_view schema, std::string_view name) const {
  const auto it = tables_.find(Key{schema, name});
  return it == tables_.end() ? nullptr : it->second;
}

const std::vector<std::reference_wrapper<const IndexStat>>& TableLookup::indexes(std::string_view schema,
                                                                                 std::string_view name) const {
  return find_or_empty(indexes_, Key{schema, name});
}

const std::vector<std::reference_wrapper<const ForeignKey>>& TableLookup::foreign_keys(std::string_view schema,
                                                                                       std::string_view name) const {
  return find_or_empty(foreign_keys_, Key{schema, name});
}

StatementMentions::StatementMentions(const std::vector<Statement>& statements) : statements_(statements) {
  lowered_.reserve(statements.size());
  for (const auto& s : statements) lowered_.push_back(ascii_lower(s.text));
  // Views into lowered_, which no longer changes.
  for (std::size_t i = 0; i < lowered_.size(); ++i) {
    const std::string_view text = lowered_[i];
    for (std::size_t pos = 0; pos < text.size();) {
      if (!is_word_byte(static_cast<unsigned char>(text[pos]))) {
        ++pos;
        continue;
      }
      const std::size_t start = pos;
      while (pos < text.size() && is_word_byte(static_cast<unsigned char>(text[pos]))) ++pos;
      // The statement numbers only grow, so comparing with the last one is enough to avoid
      // duplicates: "orders" twice in statement 4 records 4 once.
      auto& holders = words_[text.substr(start, pos - start)];
      if (holders.empty() || holders.back() != i) holders.push_back(i);
    }
  }
}

// Returns the original texts in statement order, at most `limit` of them.
std::vector<std::string> StatementMentions::collect(const TableStat& table, std::size_t limit) const {
  std::vector<std::string> texts;
  if (table.name.empty() || limit == 0) return texts;
  const std::string name = ascii_lower(table.name);
  // A name of word bytes only is mentioned exactly where it is a whole word of the text.
  if (all_word_bytes(name)) {
    const auto it = words_.find(name);
    if (it == words_.end()) return texts;
    for (const std::size_t i : it->second) {
      if (texts.size() >= limit) break;
      texts.push_back(statements_[i].text);
    }
    return texts;
  }
  // A name such as "order-items" is split when words are collected and never stored whole, so each
  // text has to be searched.
  for (std::size_t i = 0; i < lowered_.size() && texts.size() < limit; ++i) {
    if (mentions_lowered(lowered_[i], name)) texts.push_back(statements_[i].text);
  }
  return texts;
}

void ProposedIndexNames::add_sql(std::string_view sql) {
  constexpr std::string_view kLead = "IX_";
  constexpr std::size_t kLongestName = 63;
  // The search resumes one byte further on, so a lead inside a word counts too: "IX_a_IX_b" adds
  // both "IX_a_IX_b" and "IX_b".
  for (std::size_t pos = sql.find(kLead); pos != std::string_view::npos; pos = sql.find(kLead, pos + 1)) {
    std::size_t end = pos;
    while (end < sql.size() && end - pos < kLongestName && is_word_byte(static_cast<unsigned char>(sql[end]))) ++end;
    starts_.emplace(sql.substr(pos, end - pos));
  }
}

// A longer word counts as well: with "IX_a_b" kept, "IX_a" is contained and "IX_a_c" is not.
bool ProposedIndexNames::contains(std::string_view name) const {
  // Every kept word with `name` as its prefix sorts directly at or after it.
  const auto it = starts_.lower_bound(name);
  return it != starts_.end() && it->starts_with(name);
}

}  // namespace td
