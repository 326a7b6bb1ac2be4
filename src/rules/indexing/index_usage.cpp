/*
 * Finds indexes that are never read, contained in another, invalid, disabled or followed by many
 * lookups, and proposes SQL for each. check_index_usage_rules sums up the usage of partitioned
 * indexes, then runs the checks in a fixed order, and each check appends complete findings to the
 * caller's vector. Much of the SQL is made by editing the server's own definition text, with a
 * plainer statement or the unedited text as the fallback when its head cannot be read. The maps
 * and sets built here hold pointers and views into the snapshot, so it must stay alive and
 * unchanged for the whole run.
 */
#include "rules/indexing/index_usage.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "json/text.h"
#include "rules/indexing/helpers.h"
#include "rules/indexing/table_lookup.h"
#include "rules/text.h"

namespace td {
namespace {

// Scans, seeks and lookups all count as reads, so an index used in just one of these ways is in
// use. The builtins store a wrapped value on overflow, where a plain signed addition would be
// undefined behaviour.
std::int64_t read_count(const IndexStat& x) {
  std::int64_t sum = 0;
  __builtin_add_overflow(x.scans, x.seeks, &sum);
  __builtin_add_overflow(sum, x.lookups, &sum);
  return sum;
}

std::string index_object(const IndexStat& x) { return x.schema + "." + x.table + "." + x.name; }

// Shows the key columns only, as in "ix_a (x, y)"; included columns do not appear.
std::string named_columns(const IndexStat& x) { return x.name + " (" + join_names(x.columns) + ")"; }

// Only checks that judge by counters call this, and they are skipped for window 0, so medium here
// stands for a window that is neither 0 nor 2.
Confidence window_confidence(StatsWindow window) { return window == 2 ? Confidence::high : Confidence::medium; }

// Fills what the rules share. Each check still has to set severity, confidence, summary,
// explanation, weight, evidence and remediation before it pushes the finding.
Finding start(std::string_view rule_id, std::string title, const IndexStat& x) {
  Finding f = new_finding_owned_title(rule_id, std::move(title));
  f.category = Category::indexing;
  f.object = index_object(x);
  return f;
}

bool is_attached(const IndexStat& x) { return x.parent_index.has_value(); }

// What an index costs and serves. A partitioned index keeps nothing itself: its figures are those
// of the partitions' indexes attached to it, at every level.
struct Usage {
  std::int64_t reads = 0;
  std::int64_t updates = 0;
  std::int64_t size_bytes = 0;
};

// Groups attached indexes under their parent once, so a total needs a map lookup per partitioned
// index and not a pass over the snapshot. The map holds raw pointers into snapshot.indexes:
// growing or moving that vector while this object lives would leave them dangling.
class PartitionUsage {
 public:
  explicit PartitionUsage(const Snapshot& snapshot) {
    for (const auto& x : snapshot.indexes) {
      if (!x.parent_index) continue;
      // A parent recorded without a schema is taken to be in its child's schema. Keys are compared
      // byte for byte, unlike the case-insensitive name lookups elsewhere.
      children_[{x.parent_index_schema.value_or(x.schema), *x.parent_index}].push_back(&x);
    }
  }

  [[nodiscard]] Usage of(const IndexStat& x) const { return sum(x, 0); }

 private:
  // Partitions nest a few levels at most; the bound only stops a file whose parents form a cycle.
  static constexpr int kMaxDepth = 32;

  [[nodiscard]] Usage sum(const IndexStat& x, int depth) const {
    Usage u{.reads = read_count(x), .updates = x.updates, .size_bytes = x.size_bytes};
    // An index not marked as partitioned is a leaf, and its own figures are the answer. At the
    // depth bound the own figures are returned as well, without going further down.
    if (!x.is_partitioned || depth >= kMaxDepth) return u;
    const auto it = children_.find({x.schema, x.name});
    if (it == children_.end()) return u;
    // Example: a parent with no reads of its own and two leaves with 3 and 5 reads comes to 8, so
    // use of a single partition shows in the parent's total.
    for (const IndexStat* child : it->second) {
      const Usage c = sum(*child, depth + 1);
      __builtin_add_overflow(u.reads, c.reads, &u.reads);
      __builtin_add_overflow(u.updates, c.updates, &u.updates);
      __builtin_add_overflow(u.size_bytes, c.size_bytes, &u.size_bytes);
    }
    return u;
  }

  std::map<std::pair<std::string, std::string>, std::vector<const IndexStat*>> children_{};
};

// The statement that drops an index of the snapshot: PostgreSQL refuses CONCURRENTLY for the
// index of a partitioned table, and dropping that one drops its partitions' indexes with it.
std::string drop_existing_index_sql(Engine engine, const IndexStat& x) {
  if (engine == Engine::postgres && x.is_partitioned)
    return "DROP INDEX " + quote_ident(engine, x.schema) + "." + quote_ident(engine, x.name) + ";";
  return drop_index_sql(engine, x.name, x.schema, x.table);
}

constexpr std::string_view kPartitionedLockCaveat =
    "This index belongs to a partitioned table, which PostgreSQL lets no one drop or build "
    "concurrently: the drop removes the index of every partition with it and locks the table for its "
    "moment, and the undo builds them all again under a lock that blocks writes until it finishes.";

void check_unused(const Snapshot& snapshot, StatsWindow window, const PartitionUsage& usage,
                  std::vector<Finding>& findings) {
  const auto& hours = snapshot.server.stats_window_hours;
  for (const auto& x : snapshot.indexes) {
    // These do more than serve lookups: a primary key or unique index enforces a constraint, and a
    // clustered one holds the table's rows. A lack of reads does not make them droppable.
    if (x.is_primary_key || x.is_unique || x.is_clustered) continue;
    // An attached partition index goes only with its parent, which is judged on their sum.
    if (is_attached(x)) continue;
    const Usage u = usage.of(x);
    // One read in any partition keeps the whole index, since u holds the sums. Indexes with little
    // upkeep are not reported: 999 updates are skipped, 1000 go on.
    if (u.reads > 0 || u.updates < 1000) continue;
    // The hours may be absent or zero, and both must be ruled out before the division. 300,000
    // updates in 24 hours are 12,500 an hour, so busy is true; over 48 hours they are 6,250 and it
    // is false.
    const bool busy = hours && *hours > 0 && static_cast<double>(u.updates) / *hours > 10000;

    Finding f = start("UNUSED_INDEX", x.name + " is never read but is maintained on every write", x);
    // The conditional binds more loosely than ||, so size or write rate alone is enough for high.
    // The size has to exceed 1,000,000,000 bytes; exactly that many stays medium.
    f.severity = u.size_bytes > 1'000'000'000 || busy ? Severity::high : Severity::medium;
    f.confidence = window_confidence(window);
    f.summary = "Nothing has read " + x.name + " since the statistics were last reset, but " + json::format_i64(u.updates) +
                " writes have had to keep it up to date. It occupies " + format_bytes(u.size_bytes) + ".";
    f.explanation =
        R"(An index is not free to keep. Every insert adds a row to it, every delete removes one, and every update that touches an indexed column rewrites its entry — all of it logged, all of it competing for the same buffer pool as the data anybody is actually reading. An index that no query uses is paying that cost for nothing.)";
    // The weight has a different unit in each rule: updates here, bytes for redundant and invalid
    // indexes, lookups for heavy lookups and a constant 1 for disabled ones. Weights of different
    // rules are therefore not on one scale.
    f.weight = static_cast<double>(u.updates);
    add_evidence(f, "Reads", "0");
    add_evidence(f, "Writes maintaining it", json::format_i64(u.updates));
    add_evidence(f, "Size on disk", format_bytes(u.size_bytes));
    add_evidence(f, "Definition", x.definition);
    // The undo has to be written now from the snapshot, because after the drop the server no
    // longer has the definition.
    Remediation r{.sql = drop_existing_index_sql(snapshot.engine, x),
                  .rollback_sql = recreate_index_sql(snapshot.engine, x),
                  .risk = Risk::high,
                  .can_apply = true};
    add_caveat(r,
               R"(Check first that no monthly or quarterly job depends on this index. Read counters only show what has happened since they were last reset.)");
    // Without a known number of hours there is no figure to quote, so the caveat is left out.
    if (hours && window != 2) {
      add_caveat(r, "These counters cover about " + format_fixed(*hours, 0) +
                        " hours. A job that only runs weekly or at month end will not have shown up yet.");
    }
    if (x.is_partitioned && snapshot.engine == Engine::postgres) add_caveat(r, std::string(kPartitionedLockCaveat));
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

// Of an exact-duplicate pair the one to keep: the one backing a constraint (a primary key or a
// unique index never counts as contained, so neither of a pair backs one), else the earlier name.
bool keeps_over(const IndexStat& a, const IndexStat& twin) { return a.name < twin.name; }

// Reports an index at most once, against the first index of its table that qualifies, however many
// others contain it too.
void check_redundant(const Snapshot& snapshot, const TableLookup& lookup, const PartitionUsage& usage,
                     std::vector<Finding>& findings) {
  for (const auto& a : snapshot.indexes) {
    // An attached partition index goes only with its parent, which is judged itself.
    if (is_attached(a)) continue;
    const IndexStat* wider = nullptr;
    bool twin = false;
    for (const IndexStat& b : lookup.indexes(a.schema, a.table)) {
      if (!is_redundant_with(a, b)) continue;
      // Twins each contain the other; dropping both would leave neither, so only one goes.
      const bool pair = is_redundant_with(b, a);
      // Example: ix_a and ix_b are twins on (x). For ix_a the name test holds, so ix_b is passed
      // over and the search goes on, since a third, wider index may still contain ix_a. For ix_b
      // the test fails, and it is reported with ix_a as the one kept.
      if (pair && keeps_over(a, b)) continue;
      wider = &b;
      // False when b contains a but not the reverse. That includes a unique b on the same columns,
      // because a unique index never counts as contained.
      twin = pair;
      break;
    }
    if (wider == nullptr) continue;
    const IndexStat& b = *wider;
    // Totals for a alone, partitions included, since a is what the drop removes; b's figures play
    // no part.
    const Usage u = usage.of(a);

    Finding f = start("REDUNDANT_INDEX", a.name + " is contained in " + b.name, a);
    f.severity = Severity::medium;
    f.confidence = Confidence::high;
    f.summary = a.name + " is on (" + join_names(a.columns) + ") and " + b.name + " is on (" + join_names(b.columns) +
                "). Anything the first can answer, the second can answer too, so the first is being maintained for "
                "nothing.";
    f.explanation =
        R"(An index can be used for any lookup that matches its leading columns, so an index on (a, b) already serves every lookup an index on (a) would. Keeping both means paying the write cost twice and holding two copies of overlapping data in the buffer pool, for one index worth of benefit.)";
    f.weight = static_cast<double>(u.size_bytes);
    if (twin) {
      add_evidence(f, "Duplicate index", named_columns(a));
      add_evidence(f, "Identical twin, kept", named_columns(b));
    } else {
      add_evidence(f, "Narrower index", named_columns(a));
      add_evidence(f, "Wider index", named_columns(b));
    }
    add_evidence(f, "Space recovered", format_bytes(u.size_bytes));
    add_evidence(f, "Reads it currently serves", json::format_i64(u.reads));
    Remediation r{.sql = drop_existing_index_sql(snapshot.engine, a),
                  .rollback_sql = recreate_index_sql(snapshot.engine, a),
                  .risk = Risk::high,
                  .can_apply = true};
    if (twin) {
      add_caveat(r, "Queries currently using " + a.name + " will move to " + b.name +
                        ", which has the same definition, so they lose nothing.");
    } else {
      add_caveat(r, "Queries currently using " + a.name + " will move to " + b.name +
                        ", which is wider, so their lookups will read slightly more per row.");
    }
    if (a.is_partitioned && snapshot.engine == Engine::postgres) add_caveat(r, std::string(kPartitionedLockCaveat));
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

// The server's definition "CREATE [UNIQUE] INDEX {name} ON ...": where the head ends (the point
// for CONCURRENTLY) and where the index name, quoted as the server quotes it, starts and ends.
struct DefinitionHead {
  std::size_t head_end = 0;
  std::size_t name_end = 0;
  std::string name{};
};

// Returns the length of the opening words: 13 for a plain index, 20 for a unique one. Case and
// spacing must match exactly. Any other opening gives nullopt, which tells the caller not to edit
// the text.
std::optional<std::size_t> head_length(std::string_view definition) {
  for (std::string_view head : {std::string_view("CREATE INDEX "), std::string_view("CREATE UNIQUE INDEX ")}) {
    if (definition.starts_with(head)) return head.size();
  }
  return std::nullopt;
}

// Reads no further than the name. For CREATE INDEX "a""b" ON t, head_end is 13, the name becomes
// a"b, and name_end is 19, just behind the closing quote.
std::optional<DefinitionHead> read_definition_head(std::string_view definition) {
  const auto head = head_length(definition);
  if (!head) return std::nullopt;
  DefinitionHead out{.head_end = *head};
  std::size_t i = *head;
  if (i < definition.size() && definition[i] == '"') {
    for (++i;; ++i) {
      // The text ended before the closing quote, so no name can be taken from it.
      if (i >= definition.size()) return std::nullopt;
      if (definition[i] != '"') {
        out.name += definition[i];
        continue;
      }
      // A doubled quote stands for one quote inside the name, while a single one closes it. The
      // extra step here skips the second of the two, which would otherwise be taken for the
      // closing quote.
      if (i + 1 < definition.size() && definition[i + 1] == '"') {
        out.name += '"';
        ++i;
        continue;
      }
      ++i;
      break;
    }
  } else {
    while (i < definition.size() && definition[i] != ' ') out.name += definition[i++];
  }
  // An empty name or a different continuation means the positions cannot be used for editing.
  // Callers compare or replace at name_end and rely on " ON " starting there.
  if (out.name.empty() || !definition.substr(i).starts_with(" ON ")) return std::nullopt;
  out.name_end = i;
  return out;
}

// The index names of the snapshot by schema, looked up for a name that is free.
using IndexNames = std::set<std::pair<std::string_view, std::string_view>>;

// The views point at the strings of the snapshot, so the set must not outlive it.
IndexNames index_names(const Snapshot& snapshot) {
  IndexNames names;
  for (const auto& x : snapshot.indexes) names.emplace(x.schema, x.name);
  return names;
}

// A name beside `name` for building its replacement, at most 63 bytes (PostgreSQL cuts longer
// names), cut on a character boundary, and not the name of another index of the schema.
std::optional<std::string> rebuild_name(const IndexNames& names, const IndexStat& x) {
  // Tries _rebuild, then _rebuild2 to _rebuild9. When all nine are taken the result is nullopt,
  // and the caller falls back to a plain REINDEX.
  for (int n = 1; n <= 9; ++n) {
    const std::string suffix = n == 1 ? "_rebuild" : "_rebuild" + std::to_string(n);
    std::string base = x.name;
    if (base.size() + suffix.size() > 63) {
      // Example: a name of 60 bytes with "_rebuild" would need 68, so it is cut to 55. If the cut
      // falls inside a multi-byte character, the loop below removes its continuation bytes and the
      // line after that its lead byte. A multi-byte character ending exactly at the cut goes too,
      // which only shortens the name.
      base.resize(63 - suffix.size());
      while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
      if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
    }
    std::string candidate = base + suffix;
    if (!names.contains({x.schema, candidate})) return candidate;
  }
  return std::nullopt;
}

// Lets callers append to the text or close it with exactly one semicolon, whether the definition
// ended in none or several.
std::string without_trailing_semicolons(std::string sql) {
  while (!sql.empty() && sql.back() == ';') sql.pop_back();
  return sql;
}

// The rebuild never drops the index before its replacement exists: while it is invalid a unique
// index still checks every new row, and a rebuild over duplicate keys fails.
Remediation rebuild_invalid_index(const Snapshot& snapshot, const IndexNames& names, const IndexStat& x) {
  // There are four outcomes, tried in this order: written instructions for a partitioned index, a
  // concurrent REINDEX, a plain REINDEX, and a build beside the old index followed by a drop and a
  // rename. None of them carries rollback SQL.
  constexpr Engine pg = Engine::postgres;
  const std::string qualified = quote_ident(pg, x.schema) + "." + quote_ident(pg, x.name);
  if (x.is_partitioned) {
    // REINDEX does not attach what is missing, and that is what keeps such an index invalid.
    Remediation r{.sql = "-- " + comment_safe(x.name) +
                         " belongs to a partitioned table and turns valid once every\n"
                         "-- partition has an index attached to it. For each partition without one:\n"
                         "-- CREATE INDEX CONCURRENTLY <name> ON <partition> (<the same columns>);\n"
                         "-- ALTER INDEX " + comment_safe(qualified) + " ATTACH PARTITION <name>;",
                  .rollback_sql = std::nullopt,
                  .risk = Risk::medium,
                  .can_apply = false};
    return r;
  }
  // PostgreSQL knows REINDEX CONCURRENTLY from version 12 on. Older servers reject the syntax, so
  // they go on to the two ways below.
  if (snapshot.server.major_version >= 12) {
    Remediation r{.sql = "REINDEX INDEX CONCURRENTLY " + qualified + ";",
                  .rollback_sql = std::nullopt,
                  .risk = Risk::medium,
                  .can_apply = true};
    add_caveat(r, "REINDEX INDEX CONCURRENTLY cannot run inside a transaction block. If the new build fails "
                  "(for a unique index, because of duplicate keys), the old index stays as it was and the "
                  "failed build is left beside it as an invalid index whose name ends in _ccnew: drop that, "
                  "remove the cause and run it again.");
    return r;
  }
  const auto head = read_definition_head(x.definition);
  const auto temporary = rebuild_name(names, x);
  // Building beside needs a readable head, the snapshot's own name in it, an index that is not
  // attached, and a free name. PostgreSQL refuses to drop an index attached to a partitioned
  // parent, so the drop step would fail there. The order of the tests matters as well, since head
  // must be known to hold a value before its name is read.
  if (!head || head->name != x.name || is_attached(x) || !temporary) {
    // A plain REINDEX is one transaction: when it fails nothing changes.
    Remediation r{.sql = "REINDEX INDEX " + qualified + ";",
                  .rollback_sql = std::nullopt,
                  .risk = Risk::medium,
                  .can_apply = true};
    add_caveat(r, "REINDEX without CONCURRENTLY blocks writes to the table until it finishes.");
    return r;
  }
  std::string build = without_trailing_semicolons(x.definition);
  // Replacing only the span from head_end to name_end keeps everything from ON onwards as the
  // server wrote it. CREATE UNIQUE INDEX ix ON t (x) thus turns into CREATE UNIQUE INDEX
  // CONCURRENTLY, the quoted ix_rebuild, and ON t (x).
  build.replace(head->head_end, head->name_end - head->head_end, "CONCURRENTLY " + quote_ident(pg, *temporary));
  // The rename has to come last, because the old index holds the name until it is dropped.
  Remediation r{.sql = build + ";\nDROP INDEX CONCURRENTLY " + qualified + ";\nALTER INDEX " +
                       quote_ident(pg, x.schema) + "." + quote_ident(pg, *temporary) + " RENAME TO " +
                       quote_ident(pg, x.name) + ";",
                .rollback_sql = std::nullopt,
                .risk = Risk::medium,
                .can_apply = true};
  add_caveat(r, "Run the three statements separately — the first two cannot run inside a transaction block. "
                "The new index is built beside the old one as " + *temporary +
                    "; if that build fails, the old index stays as it was and the failed build is left as an "
                    "invalid index " + *temporary + " to drop.");
  return r;
}

void check_invalid(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Only a rebuild beside the old index (before PostgreSQL 12) looks for a free name.
  const bool builds_beside = snapshot.server.major_version < 12 && std::ranges::any_of(snapshot.indexes, &IndexStat::is_invalid);
  // rebuild_invalid_index reads the set only after its branch for version 12 and later has
  // returned. The version tests in both places must stay in step, or it would search an empty set
  // and take any name for free.
  const IndexNames names = builds_beside ? index_names(snapshot) : IndexNames{};
  for (const auto& x : snapshot.indexes) {
    if (!x.is_invalid) continue;
    Finding f = start("PG.INVALID_INDEX", x.name + " is invalid and cannot be used", x);
    f.severity = Severity::high;
    f.confidence = Confidence::high;
    f.summary = x.name +
                " is marked invalid, which means a CREATE INDEX CONCURRENTLY did not finish. The planner will ignore "
                "it, but writes still maintain it and it still occupies " +
                format_bytes(x.size_bytes) + ".";
    f.explanation =
        R"(CREATE INDEX CONCURRENTLY builds an index in two passes so that it does not lock out writes. If it is interrupted — cancelled, or killed by a deadlock — it leaves the half-built index in place and marks it invalid. PostgreSQL will never use an invalid index for a query, but it does keep it up to date on every write, so it is pure cost until it is dropped and rebuilt.)";
    f.weight = static_cast<double>(x.size_bytes);
    add_evidence(f, "Size on disk", format_bytes(x.size_bytes));
    add_evidence(f, "Definition", x.definition);
    set_remediation(f, rebuild_invalid_index(snapshot, names, x));
    findings.push_back(std::move(f));
  }
}

// Judged by a flag and not by counters, so this runs for every window.
void check_disabled(const Snapshot& snapshot, std::vector<Finding>& findings) {
  for (const auto& x : snapshot.indexes) {
    if (!x.is_disabled) continue;
    Finding f = start("MSSQL.DISABLED_INDEX", x.name + " is disabled", x);
    f.severity = Severity::medium;
    f.confidence = Confidence::high;
    f.summary = x.name +
                " exists in the catalogue but is disabled, so no query can use it. Either it was disabled for a bulk "
                "load that has since finished, or a rebuild was interrupted.";
    f.explanation =
        R"(Disabling a nonclustered index drops its data but keeps its definition, which is a convenient way to turn indexing off during a large load and turn it back on afterwards. Left disabled, it is invisible to the optimiser — so any query that was written expecting it is quietly scanning instead.)";
    f.weight = 1.0;
    add_evidence(f, "Definition", x.definition);
    // REBUILD fills the index again from the definition kept in the catalogue and enables it in
    // the same step.
    set_remediation(f, Remediation{.sql = "ALTER INDEX " + quote_ident(Engine::sql_server, x.name) + " ON " +
                                          quote_ident(Engine::sql_server, x.schema) + "." +
                                          quote_ident(Engine::sql_server, x.table) + " REBUILD;",
                                   .rollback_sql = std::nullopt,
                                   .risk = Risk::medium,
                                   .can_apply = true});
    findings.push_back(std::move(f));
  }
}

void check_key_lookups(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings) {
  for (const auto& x : snapshot.indexes) {
    if (x.is_clustered) continue;
    // Reported from 100,000 lookups on, with at least one lookup per seek: 150,000 lookups against
    // 40,000 seeks qualify, against 200,000 they do not. Zero seeks need their own test, because
    // the last comparison would let them through.
    if (x.lookups < 100'000 || x.seeks == 0 || x.lookups < x.seeks) continue;
    Finding f = start("MSSQL.KEY_LOOKUP_HEAVY", x.name + " finds rows but has to fetch their columns separately", x);
    f.severity = Severity::medium;
    f.confidence = window_confidence(window);
    f.summary = "Queries sought through " + x.name + " " + json::format_i64(x.seeks) + " times and then had to go back to the table " +
                json::format_i64(x.lookups) + " times to collect columns the index does not carry.";
    f.explanation =
        R"(A nonclustered index holds its key columns and a pointer to the rest of the row. When a query filters on the key but selects a column the index does not hold, the engine finds the row in the index and then performs a second read — a key lookup — against the clustered index to fetch the missing column. One lookup is cheap; one per row over millions of rows is most of the query's cost, and it disappears entirely if the missing columns are added to the index with INCLUDE.)";
    f.weight = static_cast<double>(x.lookups);
    add_evidence(f, "Seeks", json::format_i64(x.seeks));
    add_evidence(f, "Key lookups that followed", json::format_i64(x.lookups));
    add_evidence(f, "Current definition", x.definition);
    std::string sql = R"(-- Find which columns are being fetched, then carry them in the index:)";
    // comment_safe is applied last, to names already quoted and joined, so no line break from an
    // earlier step can get into these comment lines.
    sql += "\n-- CREATE INDEX " + comment_safe(quote_ident(Engine::sql_server, x.name)) + " ON " +
           comment_safe(quote_ident(Engine::sql_server, x.schema)) + "." +
           comment_safe(quote_ident(Engine::sql_server, x.table)) + " (" +
           comment_safe(join_names(bracket_quote_names(x.columns))) +
           ") INCLUDE (<the columns the query selects>)";
    sql += "\n--   WITH (DROP_EXISTING = ON);";
    // The SQL is a template made only of comments, with the INCLUDE list left to be filled in by
    // hand, so it must not be offered as something to run.
    Remediation r{.sql = std::move(sql), .rollback_sql = std::nullopt, .risk = Risk::high, .can_apply = false};
    add_caveat(r,
               R"(Which columns to add depends on what the queries select, which the usage statistics do not record. Look at the execution plan of a query that uses this index and read the output list of its Key Lookup operator.)");
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

}  // namespace

// Key and included columns count alike, since an index can return a column's value from either
// place.
bool index_has_column(const IndexStat& index, std::string_view column) {
  for (const auto& c : index.columns) {
    if (ascii_iequals(c, column)) return true;
  }
  for (const auto& c : index.included) {
    if (ascii_iequals(c, column)) return true;
  }
  return false;
}

bool is_redundant_with(const IndexStat& a, const IndexStat& b) {
  // Keeps an index from counting as contained in itself when the candidates include it.
  if (a.name == b.name) return false;
  // A unique or primary key index enforces a rule that b would not take over, and a clustered one
  // holds the rows themselves. Partial indexes are ruled out on both sides, because the column
  // lists compared below say nothing about which rows such an index covers.
  if (a.is_unique || a.is_primary_key || a.is_clustered || a.is_partial || b.is_partial) return false;
  // Neither a disabled nor an invalid index answers queries, so it cannot stand in for a.
  if (b.is_disabled || b.is_invalid) return false;
  // Without the test for an empty list, an index with no key columns would pass the loop below
  // against any b. The size test keeps b.columns[i] in range.
  if (a.columns.empty() || b.columns.size() < a.columns.size()) return false;
  // The key columns of a must be the leading ones of b, in the same order: (x) is contained in (x,
  // y), but (y) is not.
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    if (!ascii_iequals(a.columns[i], b.columns[i])) return false;
  }
  // An included column of a may sit in b's key or in its INCLUDE list. With a on (x) including z,
  // b on (x, z) qualifies and b on (x, y) does not.
  for (const auto& column : a.included) {
    if (!index_has_column(b, column)) return false;
  }
  return true;
}

// Supplies the undo for a dropped index. A PostgreSQL definition whose head is not recognised
// keeps its wording and only has its ending normalised to one semicolon.
std::string recreate_index_sql(Engine engine, const IndexStat& index) {
  switch (engine) {
    case Engine::sql_server:
      return index.definition;
    case Engine::postgres: {
      std::string sql = without_trailing_semicolons(index.definition);
      // Only at the head: the same words inside a quoted name are part of the name.
      if (index.is_partitioned) {
        // The server writes ON ONLY, which would build the parent's index with none of the
        // partitions'; without ONLY the build covers them all, and it cannot be concurrent.
        if (const auto head = read_definition_head(sql); head && sql.compare(head->name_end, 9, " ON ONLY ") == 0)
          sql.replace(head->name_end, 9, " ON ");
      } else if (const auto head = head_length(sql)) {
        // CREATE INDEX ix ON t (x) becomes CREATE INDEX CONCURRENTLY ix ON t (x), so the undo does
        // not block writes while it builds.
        sql.insert(*head, "CONCURRENTLY ");
      }
      sql += ';';
      return sql;
    }
  }
  std::unreachable();
}

std::vector<std::string> bracket_quote_names(const std::vector<std::string>& names) {
  return quote_idents(Engine::sql_server, names);
}

// Builds the lookup for a caller that has none. One that already holds a TableLookup for this
// snapshot saves the second build by calling the overload below.
void check_index_usage_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings) {
  const TableLookup lookup(snapshot);
  check_index_usage_rules(snapshot, window, lookup, findings);
}

// The lookup must come from this same snapshot, since check_redundant takes its candidates from it
// while walking the snapshot's indexes.
void check_index_usage_rules(const Snapshot& snapshot, StatsWindow window, const TableLookup& lookup,
                             std::vector<Finding>& findings) {
  const PartitionUsage usage(snapshot);
  // Window 0 turns off the checks that judge by counters. The others rest on definitions and flags
  // and still run.
  if (window != 0) check_unused(snapshot, window, usage, findings);
  check_redundant(snapshot, lookup, usage, findings);
  check_invalid(snapshot, findings);
  check_disabled(snapshot, findings);
  // With no default, a compiler can warn when Engine gains a value. Until that value has a case it
  // would reach std::unreachable, which is undefined behaviour.
  switch (snapshot.engine) {
    case Engine::sql_server:
      if (window != 0) check_key_lookups(snapshot, window, findings);
      return;
    case Engine::postgres:
      return;
  }
  std::unreachable();
}

}  // namespace td
