// The per-table lookups against the plain walks they stand in for, on generated snapshots whose
// names repeat, differ only in case, or differ only in where a dot falls between schema and table.

#include "rules/indexing/table_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "rules/indexing/helpers.h"
#include "rules/text.h"

namespace td {
namespace {

// "a.b"+"t" and "a"+"b.t" read the same once joined with a dot; "Ä" and "ä" differ outside ASCII.
const std::vector<std::string> kSchemas = {"app", "App", "APP", "a", "a.b", "b", "", "ä", "Ä"};
// Single letters such as "x" also sit inside longer names such as "t.x", so a search for the short
// name meets the long one too.
const std::vector<std::string> kTables = {"t",      "T",      "b.t",    "t.x",         "x",
                                          "orders", "Orders", "ÖRDERS", "order lines", "Order_Lines"};
const std::vector<std::string> kColumns = {"id", "ID", "customer_id", "a-b", "Créé"};

// Draws are taken from one engine in sequence, so an added, removed or reordered draw changes
// everything a seed produces after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The pool must not be empty, since size() - 1 would wrap around to the largest value. The
  // result refers into the pool, so the pool has to outlive it.
  const std::string& pick(const std::vector<std::string>& pool) {
    return pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng_)];
  }
  // Yields 0 to n - 1, so n must be at least 1; below(40) can give 0, which leaves that list of
  // the snapshot empty.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Gives one to three names, and the same one may come twice.
  std::vector<std::string> columns() {
    std::vector<std::string> out(1 + below(3));
    for (auto& c : out) c = pick(kColumns);
    return out;
  }

  // Nine schemas and ten tables make 90 pairs, so up to 40 tables and 80 indexes leave some pairs
  // unused and others repeated. Tables, indexes and foreign keys are drawn independently, so an
  // index may name a table that the snapshot lacks.
  Snapshot snapshot() {
    Snapshot s;
    for (std::size_t i = 0, n = below(40); i < n; ++i) {
      s.tables.push_back({.schema = pick(kSchemas), .name = pick(kTables), .row_count = static_cast<std::int64_t>(i)});
    }
    for (std::size_t i = 0, n = below(80); i < n; ++i) {
      s.indexes.push_back({.schema = pick(kSchemas), .table = pick(kTables), .name = "ix" + std::to_string(i)});
    }
    for (std::size_t i = 0, n = below(40); i < n; ++i) {
      s.foreign_keys.push_back({.name = "fk" + std::to_string(i), .schema = pick(kSchemas), .table = pick(kTables)});
    }
    for (std::size_t i = 0, n = below(12); i < n; ++i) {
      std::string text = "SELECT 1";
      // Zero to four words are added, so some texts stay the bare "SELECT 1". Glue such as "_"
      // fuses a name into a longer word, as in "SELECT 1_orders".
      for (std::size_t w = 0, words = below(5); w < words; ++w) {
        static const std::vector<std::string> kGlue = {" FROM ", ",", " JOIN app.", " ", "_", "(", "."};
        text += pick(kGlue) + pick(kTables);
      }
      s.statements.push_back({.id = std::to_string(i), .text = text});
    }
    return s;
  }

 private:
  std::mt19937 rng_;
};

// The pointers lead into s.foreign_keys in snapshot order, so s must stay alive and unchanged
// while they are compared.
std::vector<const ForeignKey*> walk_foreign_keys(const Snapshot& s, std::string_view schema, std::string_view table) {
  std::vector<const ForeignKey*> out;
  for (const auto& k : s.foreign_keys) {
    if (ascii_iequals(k.schema, schema) && ascii_iequals(k.table, table)) out.push_back(&k);
  }
  return out;
}

template <class T>
std::vector<const T*> addresses(const std::vector<std::reference_wrapper<const T>>& refs) {
  std::vector<const T*> out;
  // Binding to const T& unwraps the reference, so &r is the address of the record and not of the
  // wrapper. Duplicate records with equal contents therefore still count as different.
  for (const T& r : refs) out.push_back(&r);
  return out;
}

TEST(TableLookup, AnswersAsThePlainWalks) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Generator gen(seed);
    const Snapshot s = gen.snapshot();
    const TableLookup lookup(s);
    for (const auto& schema : kSchemas) {
      for (const auto& table : kTables) {
        SCOPED_TRACE(schema + "|" + table);
        EXPECT_EQ(lookup.table(schema, table), find_table_stat(s, schema, table));
        EXPECT_EQ(addresses(lookup.indexes(schema, table)), addresses(collect_table_indexes(s.indexes, schema, table)));
        EXPECT_EQ(addresses(lookup.foreign_keys(schema, table)), walk_foreign_keys(s, schema, table));
      }
    }
  }
}

TEST(StatementMentions, AnswersAsThePlainWalk) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Generator gen(seed);
    const Snapshot s = gen.snapshot();
    const StatementMentions mentions(s.statements);
    std::vector<std::string> names = kTables;
    names.push_back("");
    // No entry of kTables equals this dotted name, though texts can form it by gluing "t.x", "."
    // and "t".
    names.push_back("t.x.t");
    for (const auto& name : names) {
      const TableStat table{.schema = "app", .name = name};
      for (std::size_t limit = 0; limit <= 3; ++limit) {
        SCOPED_TRACE(name + " limit " + std::to_string(limit));
        EXPECT_EQ(mentions.collect(table, limit), collect_statements_mentioning(s.statements, table, limit));
      }
    }
  }
}

TEST(ProposedIndexNames, AnswersAsSearchingEveryText) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Generator gen(seed);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back(suggest_index_name(gen.pick(kTables), gen.columns()));
    names.push_back(suggest_index_name(std::string(70, 'a'), {"id"}));
    // Texts made of those names, cut short, run together and wrapped in SQL, as fix SQL holds them.
    std::vector<std::string> texts;
    ProposedIndexNames proposed;
    for (int i = 0; i < 6; ++i) {
      const std::string& name = gen.pick(names);
      // The cut runs from zero characters to the full length, so a text may hold no name, a part
      // of one or a whole one.
      std::string text = "CREATE INDEX " + name.substr(0, gen.below(name.size() + 1));
      if (gen.below(2) == 0) text += gen.pick(names);
      if (gen.below(2) == 0) text += "x ON \"s\".\"t\";";
      proposed.add_sql(text);
      texts.push_back(text);
    }
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      // A match across a joint counts as well: a piece "a" followed by the name "ab" reads "aab",
      // which contains "ab".
      const bool walked =
          std::ranges::any_of(texts, [&](const std::string& t) { return t.find(name) != std::string::npos; });
      EXPECT_EQ(proposed.contains(name), walked);
    }
  }
}

}  // namespace
}  // namespace td
