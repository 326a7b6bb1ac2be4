/*
 * Finds places where a snapshot points to an absent index and turns each into a Finding with
 * evidence and a Remediation. One path flags big PostgreSQL tables whose sequential scans are
 * frequent compared with their index lookups, and offers only a commented-out template. Another
 * groups SQL Server's hints by table, merges them into candidates, and drops those an existing
 * index covers or that were rarely wanted. The last reports foreign keys that no index leads with.
 * It reads the SQL of findings already in the list, so it has to run after the others to avoid
 * proposing an index twice.
 */
#include "rules/indexing/missing_indexes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "json/text.h"
#include "rules/indexing/helpers.h"
#include "rules/indexing/table_lookup.h"
#include "rules/text.h"

namespace td {
namespace {

// Takes the place of a rows-read product that does not fit in 64 bits.
constexpr auto kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// One index the server's suggestions for one table add up to.
struct IndexCandidate {
  // Equality columns first, then inequality columns. The order matters, since leads_with compares
  // by position.
  std::vector<std::string> key_columns{};
  std::vector<std::string> include_columns{};
  // Seeks plus scans, summed over the merged hints.
  std::int64_t uses = 0;
  double benefit = 0.0;
  // Average improvement in percent, weighted by the uses of each merged hint.
  double impact = 0.0;
};

// The hints of one table, held as references into the snapshot, which therefore has to outlive the
// group.
struct HintGroup {
  std::string schema{};
  std::string table{};
  std::vector<std::reference_wrapper<const MissingIndexHint>> hints{};
};

// The builtin stores the wrapped sum even when it overflows, so the result is defined where a
// plain signed addition would not be: the largest value plus 1 gives the smallest. A sum of two
// positive counts can thus come out negative, which is why build_candidates tests its total before
// dividing.
std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  __builtin_add_overflow(a, b, &sum);
  return sum;
}

// Only ASCII letters are folded, as in leads_with, so both agree on which column names are the
// same.
bool contains_ci(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::any_of(list, [&](const std::string& entry) { return ascii_iequals(entry, name); });
}

// `longer` starts with `prefix`, position by position, ASCII case-insensitively.
bool leads_with(const std::vector<std::string>& longer, const std::vector<std::string>& prefix) {
  // Lists of equal length can match, and an empty prefix matches everything. (a, b, c) starts with
  // (A, b) but not with (b, a).
  if (longer.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!ascii_iequals(longer[i], prefix[i])) return false;
  }
  return true;
}

// The parts are joined without quoting, so the result suits titles and the object field but not
// SQL.
std::string table_object(std::string_view schema, std::string_view table) {
  std::string object(schema);
  object += '.';
  object += table;
  return object;
}

// --- PG.TABLE_SCANNED_REPEATEDLY ---------------------------------------------------------

Severity scanned_severity(std::int64_t rows_read) {
  // The caller only passes tables with at least 10,000 rows and 100 scans, so the smallest value
  // seen here is 1,000,000, which is medium. 5,000,000 rows scanned 2,000 times make
  // 10,000,000,000 and just reach critical.
  if (rows_read > 9'999'999'999) return Severity::critical;
  if (rows_read >= 100'000'000) return Severity::high;
  return Severity::medium;
}

// Every line of the result starts with "--", so running it changes nothing. The table name goes
// through comment_safe because it lands inside a line comment, and "column" is a placeholder for
// the user to replace.
std::string scanned_sql(const TableStat& t) {
  const std::string index_name = suggest_index_name(t.name, {"column"});
  std::string sql = R"(-- Find the predicates, then index them. Run EXPLAIN on the)";
  sql += "\n";
  sql += R"(-- queries below and look for "Seq Scan on )" + comment_safe(t.name) + R"(":)";
  sql += "\n";
  sql += R"(--   EXPLAIN (FORMAT TEXT) <your query>;)";
  sql += "\n";
  sql += R"(-- Then, for the column(s) in the WHERE or JOIN clause:)";
  sql += "\n";
  sql += "-- CREATE INDEX CONCURRENTLY " + index_name + " ON " +
         comment_safe(quote_ident(Engine::postgres, t.schema)) + "." +
         comment_safe(quote_ident(Engine::postgres, t.name)) + " (<column>);";
  return sql;
}

Finding table_scanned_finding(const StatementMentions& mentions, const TableStat& t) {
  std::int64_t rows_read = 0;
  // Both factors are positive here, so an overflow always means too large. Without the cap the
  // wrapped product could be small or negative, and the worst tables would be rated medium.
  if (__builtin_mul_overflow(t.row_count, t.full_scans, &rows_read)) rows_read = kMaxInt64;
  // At most three statements are quoted as evidence, in their original spelling.
  const auto queries = mentions.collect(t, 3);
  const std::string object = table_object(t.schema, t.name);

  Finding f = new_finding_owned_title("PG.TABLE_SCANNED_REPEATEDLY",
                                      object + " is being read end to end " + json::format_i64(t.full_scans) + " times");
  f.severity = scanned_severity(rows_read);
  f.category = Category::indexing;
  f.confidence = Confidence::medium;
  f.object = object;
  f.summary = "PostgreSQL has scanned all " + json::format_i64(t.row_count) + " rows of this table " +
              json::format_i64(t.full_scans) + " times, and used an index to reach it only " + json::format_i64(t.index_lookups) +
              " times. That is roughly " + json::format_i64(rows_read) +
              " rows read to answer queries that were probably after a handful each.";
  f.explanation =
      R"(A sequential scan reads every row and throws away the ones that do not match. On a small table that is the fastest thing to do and the planner is right to choose it. On a large one it means there is no index supporting the WHERE or JOIN clause the queries are using, so the work grows with the table rather than with the answer.)";
  // The findings of this rule weigh by rows read, so a capped product also gives the greatest
  // weight.
  f.weight = static_cast<double>(rows_read);
  add_evidence(f, "Sequential scans", json::format_i64(t.full_scans));
  add_evidence(f, "Index scans", json::format_i64(t.index_lookups));
  add_evidence(f, "Rows in table", json::format_i64(t.row_count));
  add_evidence(f, "Table size", format_bytes(t.total_bytes));
  for (std::size_t k = 0; k < queries.size(); ++k) {
    add_evidence(f, "Query " + json::format_i64(static_cast<std::int64_t>(k + 1)) + " touching this table",
                 truncate_text(queries[k], 160));
  }
  // There is no rollback and no automatic apply, because the SQL consists of comments and the
  // column is still unknown.
  Remediation r{.sql = scanned_sql(t), .rollback_sql = std::nullopt, .risk = Risk::high, .can_apply = false};
  add_caveat(r,
             R"(No index is proposed automatically here: pg_stat_statements stores queries with their literals replaced, and guessing a column from that text would be a guess presented as advice.)");
  set_remediation(f, std::move(r));
  return f;
}

// --- MSSQL.MISSING_INDEX -----------------------------------------------------------------

std::vector<HintGroup> group_hints(const std::vector<MissingIndexHint>& hints) {
  // Groups come out in the order their tables first appear in the hints. The map stores positions
  // rather than pointers, because push_back may move the groups. Names are compared byte for byte
  // here, so two spellings of a table that differ in case form two groups.
  std::vector<HintGroup> groups;
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> by_table;
  for (const auto& hint : hints) {
    // groups.size() is read before the push, so it is the position the new group is about to take.
    // For a table seen before, the stored position stays as it was.
    auto [it, inserted] = by_table.try_emplace({hint.schema, hint.table}, groups.size());
    if (inserted) groups.push_back(HintGroup{.schema = hint.schema, .table = hint.table});
    groups[it->second].hints.emplace_back(hint);
  }
  return groups;
}

// Takes the list by value because it reorders it. Longer keys go first so that a shorter hint
// finds a candidate to join: with (a) and (a, b), the candidate (a, b) absorbs (a). In the other
// order (a) would stay separate, since leads_with needs the candidate to be at least as long. The
// stable sort keeps the server's order among keys of equal length.
std::vector<IndexCandidate> build_candidates(std::vector<std::reference_wrapper<const MissingIndexHint>> hints) {
  std::ranges::stable_sort(hints, std::greater<>{}, [](const MissingIndexHint& h) {
    return h.equality_columns.size() + h.inequality_columns.size();
  });
  std::vector<IndexCandidate> candidates;
  for (const MissingIndexHint& h : hints) {
    std::vector<std::string> key = h.equality_columns;
    key.insert(key.end(), h.inequality_columns.begin(), h.inequality_columns.end());
    // An empty key would match any candidate through leads_with, and there is no index to build
    // from it.
    if (key.empty()) continue;
    const std::int64_t u = wrapping_add(h.user_seeks, h.user_scans);
    // Expected saving in the server's cost units: an impact of 80 with 500 uses at a cost of 2.0
    // gives 0.8 * 1000 = 800.
    const double gain = h.avg_user_impact / 100.0 * (static_cast<double>(u) * h.avg_total_user_cost);

    // The first match takes the hint, so its uses are counted once. With candidates (a, b) and (a,
    // c), a hint on (a) goes to (a, b) alone.
    auto match = std::ranges::find_if(candidates, [&](const IndexCandidate& c) { return leads_with(c.key_columns, key); });
    if (match == candidates.end()) {
      candidates.push_back(IndexCandidate{.key_columns = key,
                                          .include_columns = collect_new_columns(h.included_columns, key),
                                          .uses = u,
                                          .benefit = gain,
                                          .impact = h.avg_user_impact});
      continue;
    }
    IndexCandidate& c = *match;
    for (const auto& column : h.included_columns) {
      // SQL Server rejects an index that names a column twice in INCLUDE, or both there and in the
      // key.
      if (contains_ci(c.include_columns, column) || contains_ci(c.key_columns, column)) continue;
      c.include_columns.push_back(column);
    }
    const std::int64_t total = wrapping_add(c.uses, u);
    // Has to run before c.uses is replaced, as it needs the old count as a weight. 300 uses at 90
    // percent merged with 100 at 50 give (27000 + 5000) / 400 = 80. When the total is not positive
    // the old impact stays, which also avoids a division by zero.
    if (total > 0) {
      c.impact = (static_cast<double>(c.uses) * c.impact + static_cast<double>(u) * h.avg_user_impact) /
                 static_cast<double>(total);
    }
    c.uses = total;
    c.benefit += gain;
  }
  return candidates;
}

// A column to carry may sit in the key or in the included list of the existing index, since both
// can supply its value. A candidate on (a) carrying c is covered by an index on (a, b) including
// c, but not by one on (b, a). With nothing to carry, the key alone decides.
bool covered_by(const IndexCandidate& c, const IndexStat& e) {
  if (!leads_with(e.columns, c.key_columns)) return false;
  return std::ranges::all_of(c.include_columns, [&](const std::string& column) {
    return contains_ci(e.columns, column) || contains_ci(e.included, column);
  });
}

// Both measures have to reach a level's bounds. 85 percent at 500 uses an hour is high, not
// critical, and 30 percent at 5,000 an hour is only medium.
Severity missing_severity(double impact, double per_hour) {
  if (impact >= 80 && per_hour >= 1000) return Severity::critical;
  if (impact >= 50 && per_hour >= 100) return Severity::high;
  if (per_hour >= 10) return Severity::medium;
  return Severity::low;
}

constexpr std::string_view kMissingExplanation =
    R"(Every time the optimiser compiles a plan it records the index it would rather have had. These records accumulate in sys.dm_db_missing_index_details. Without the index, the queries concerned have to read far more of the table than they need and then discard most of what they read.)";

// Equal length together with leads_with means the same columns in the same order. The first such
// key is returned, or nullptr if there is none. The pointer refers to a record of the snapshot and
// lives as long as that does.
const ForeignKey* matching_foreign_key(const TableLookup& lookup, const HintGroup& group, const IndexCandidate& c) {
  for (const ForeignKey& k : lookup.foreign_keys(group.schema, group.table)) {
    if (k.columns.size() != c.key_columns.size() || !leads_with(k.columns, c.key_columns)) continue;
    return &k;
  }
  return nullptr;
}

Finding missing_index_finding(const Snapshot& snapshot, const TableLookup& lookup, const HintGroup& group, const IndexCandidate& c,
                              const std::vector<std::reference_wrapper<const IndexStat>>& existing, double per_hour) {
  const std::string& S = group.schema;
  const std::string& T = group.table;
  // Derived from table and key columns in the same way as in check_unindexed_foreign_keys, which
  // lets that rule recognise this index by its name.
  const std::string name = suggest_index_name(T, c.key_columns);
  const std::string K = join_names(c.key_columns);
  const ForeignKey* fk = matching_foreign_key(lookup, group, c);

  Finding f = new_finding_owned_title("MSSQL.MISSING_INDEX", S + "." + T + " is missing an index on " + K);
  f.severity = missing_severity(c.impact, per_hour);
  f.category = Category::indexing;
  f.confidence = Confidence::high;
  f.object = table_object(S, T);
  f.summary = "SQL Server has wanted an index on " + K + " here " + json::format_i64(c.uses) +
              " times, and estimates it would have made those queries about " + format_fixed(c.impact, 0) +
              "% cheaper.";
  f.explanation = std::string(kMissingExplanation);
  // The foreign key rule can skip a key whose index is proposed here, so this finding has to make
  // the case for the foreign key as well.
  if (fk != nullptr) {
    f.explanation += "\n\nThese columns are also the foreign key " + fk->name +
                     ", which makes the case stronger: creating a foreign key does not create an index on the "
                     "referencing side, so as well as the queries above, every delete of a row in " +
                     fk->referenced_schema + "." + fk->referenced_table +
                     " currently has to scan this whole table to prove nothing still references it.";
  }
  // Ranked by the estimated saving over all uses, not by the percentage, so a modest gain on a
  // frequent query can outweigh a large one on a rare query.
  f.weight = c.benefit;
  add_evidence(f, "Times wanted", json::format_i64(c.uses));
  add_evidence(f, "Times wanted per hour", format_fixed(per_hour, 0));
  add_evidence(f, "Estimated improvement", format_fixed(c.impact, 0) + "%");
  if (!c.include_columns.empty()) add_evidence(f, "Columns to carry (INCLUDE)", join_names(c.include_columns));
  if (fk != nullptr) add_evidence(f, "Also the foreign key", fk->name);

  // Creation and rollback share one name, so the rollback drops exactly the index this statement
  // builds.
  Remediation r{.sql = create_index_sql(Engine::sql_server, name, S, T, c.key_columns, c.include_columns),
                .rollback_sql = drop_index_sql(Engine::sql_server, name, S, T),
                .risk = Risk::medium,
                .can_apply = true};
  add_caveat(r,
             R"(Building an index locks the table for writes unless the instance is Enterprise Edition, where WITH (ONLINE = ON) can be added to the statement.)");
  const auto& hours = snapshot.server.stats_window_hours;
  // An hourly rate needs a known window longer than zero. Otherwise the caveat is left out rather
  // than based on an assumed hour.
  if (!existing.empty() && hours && *hours > 0) {
    // Takes the busiest index rather than the sum, because one row write can be counted in several
    // indexes. 48,000 updates over 24 hours are 2,000 an hour, which passes the limit of 1,000.
    double w = 0.0;
    for (const IndexStat& e : existing) w = std::max(w, static_cast<double>(e.updates) / *hours);
    if (w > 1000) {
      add_caveat(r, "This table takes roughly " + format_fixed(w, 0) +
                        " writes an hour, and every one of them will have to maintain this index too.");
    }
  }
  if (existing.size() >= 8) {
    const auto n = static_cast<std::int64_t>(existing.size());
    add_caveat(r, json::format_i64(n) + " indexes already exist on this table. Consider whether one of them could be "
                                "widened instead of adding a " +
                      json::format_i64(n + 1) + "th.");
  }
  set_remediation(f, std::move(r));
  return f;
}

// PostgreSQL refuses CREATE INDEX CONCURRENTLY on a partitioned table; built plainly on the
// parent, the index reaches every partition, and dropping it drops theirs with it.
Remediation foreign_key_index(Engine engine, const std::string& name, const ForeignKey& k, const TableStat& t) {
  // Everything but a partitioned PostgreSQL table goes through the shared SQL helpers.
  if (engine != Engine::postgres || !t.is_partitioned) {
    return Remediation{.sql = create_index_sql(engine, name, k.schema, k.table, k.columns, {}),
                       .rollback_sql = drop_index_sql(engine, name, k.schema, k.table),
                       .risk = Risk::medium,
                       .can_apply = true};
  }
  // The statement is put together by hand below, so each identifier has to be quoted here.
  const std::string index = quote_ident(engine, name);
  const std::string table = quote_ident(engine, k.schema) + "." + quote_ident(engine, k.table);
  // PostgreSQL puts an index in the schema of its table. CREATE INDEX therefore takes a bare index
  // name, while DROP INDEX qualifies it with the schema and names no table.
  Remediation r{.sql = "CREATE INDEX " + index + " ON " + table + " (" + join_names(quote_idents(engine, k.columns)) + ");",
                .rollback_sql = "DROP INDEX " + quote_ident(engine, k.schema) + "." + index + ";",
                .risk = Risk::medium,
                .can_apply = true};
  add_caveat(r,
             "PostgreSQL cannot build the index of a partitioned table concurrently, so this statement blocks "
             "writes to every partition until the build finishes. Where that is too long, build it the way "
             "PostgreSQL allows without the lock: CREATE INDEX … ON ONLY the table, then for each partition "
             "CREATE INDEX CONCURRENTLY and ALTER INDEX … ATTACH PARTITION.");
  return r;
}

}  // namespace

void check_table_scanned_repeatedly(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Built once for all tables, since it splits the text of every statement into words.
  const StatementMentions mentions(snapshot.statements);
  for (const auto& t : snapshot.tables) {
    // Small tables are cheap to scan, and a few scans of a large one do not show a pattern.
    if (t.row_count < 10'000 || t.full_scans < 100) continue;
    // 2 × full_scans can pass the 64-bit range; then no lookup count exceeds it.
    std::int64_t twice = 0;
    // A table is passed over only when lookups exceed twice the scans: with 1,000 scans, 2,000
    // lookups are still reported and 2,001 are not. The overflow test has to come first, so that a
    // wrapped value is never compared.
    if (!__builtin_mul_overflow(t.full_scans, std::int64_t{2}, &twice) && t.index_lookups > twice) continue;
    findings.push_back(table_scanned_finding(mentions, t));
  }
}

void check_missing_index_hints(const Snapshot& snapshot, std::vector<Finding>& findings) {
  const TableLookup lookup(snapshot);
  check_missing_index_hints(snapshot, lookup, findings);
}

void check_missing_index_hints(const Snapshot& snapshot, const TableLookup& lookup, std::vector<Finding>& findings) {
  const auto& hours = snapshot.server.stats_window_hours;
  // The lower bound keeps the division below from hitting zero, so 500 uses in a window of 0 hours
  // count as 50,000 an hour. An unknown window is taken as one hour, which makes the rate equal to
  // the number of uses.
  const double d = hours ? std::max(*hours, 0.01) : 1.0;
  for (const auto& group : group_hints(snapshot.missing_index_hints)) {
    const auto& existing = lookup.indexes(group.schema, group.table);
    for (const auto& c : build_candidates(group.hints)) {
      const bool covered =
          std::ranges::any_of(existing, [&](const IndexStat& e) { return covered_by(c, e); });
      // The limit applies after merging. Two hints with 6 and 5 uses that share a candidate pass
      // with 11, though each alone would be dropped.
      if (covered || c.uses < 10) continue;
      const double per_hour = static_cast<double>(c.uses) / d;
      findings.push_back(missing_index_finding(snapshot, lookup, group, c, existing, per_hour));
    }
  }
}

void check_unindexed_foreign_keys(const Snapshot& snapshot, std::vector<Finding>& findings) {
  const TableLookup lookup(snapshot);
  check_unindexed_foreign_keys(snapshot, lookup, findings);
}

void check_unindexed_foreign_keys(const Snapshot& snapshot, const TableLookup& lookup,
                                  std::vector<Finding>& findings) {
  // The fix SQL of every finding so far, and of each one this rule adds, as they are added.
  ProposedIndexNames proposed;
  for (const auto& f : findings) {
    if (f.remediation) proposed.add_sql(f.remediation->sql);
  }
  for (const auto& k : snapshot.foreign_keys) {
    const auto& indexes = lookup.indexes(k.schema, k.table);
    // Further columns after the key do no harm: an index on (customer_id, created) serves a
    // foreign key on customer_id, while one on (created, customer_id) cannot be searched by it
    // directly.
    if (std::ranges::any_of(indexes, [&](const IndexStat& e) { return leads_with(e.columns, k.columns); })) continue;
    const TableStat* t = lookup.table(k.schema, k.table);
    // Without a table record the row count is unknown, so the key is skipped just like one on a
    // small table.
    if (t == nullptr || t->row_count < 10'000) continue;
    const std::string name = suggest_index_name(k.table, k.columns);
    // Also catches two foreign keys over the same columns of one table: they get the same name,
    // and the first one reported wins.
    if (proposed.contains(name)) continue;

    const std::string columns = join_names(k.columns);
    Finding f = new_finding_owned_title("FOREIGN_KEY_NOT_INDEXED",
                                        k.schema + "." + k.table + " has an unindexed foreign key on " + columns);
    // The row count is at least 10,000 at this point, so medium is the lowest level this rule
    // gives.
    f.severity = t->row_count >= 1'000'000 ? Severity::high : Severity::medium;
    f.category = Category::indexing;
    f.confidence = Confidence::high;
    f.object = table_object(k.schema, k.table);
    f.summary = "The foreign key " + k.name + " points at " + k.referenced_schema + "." + k.referenced_table +
                " but nothing indexes " + columns +
                " on this side, so both the join and every parent-row delete have to read all " +
                json::format_i64(t->row_count) + " rows.";
    f.explanation =
        R"(Creating a foreign key does not create an index on the referencing column — the database only requires an index on the side being referenced, which the primary key already provides. The result is that joining child rows to their parent has no index to seek on, and that deleting a parent row forces a full scan of the child table to prove no rows still reference it. On a large child table that turns an ordinary delete into a table scan.)";
    f.weight = static_cast<double>(t->row_count);
    add_evidence(f, "Constraint", k.name);
    add_evidence(f, "References", k.referenced_schema + "." + k.referenced_table);
    add_evidence(f, "Rows in referencing table", json::format_i64(t->row_count));
    set_remediation(f, foreign_key_index(snapshot.engine, name, k, *t));
    // Has to come before the push below, which moves the finding and its SQL away. Later keys in
    // this loop then see the name as taken.
    proposed.add_sql(f.remediation->sql);
    findings.push_back(std::move(f));
  }
}

}  // namespace td
