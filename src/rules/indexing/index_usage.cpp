#include "rules/indexing/index_usage.h"

#include <cstdint>
#include <utility>

#include "json/text.h"
#include "rules/indexing/helpers.h"
#include "rules/indexing/table_lookup.h"
#include "rules/text.h"

namespace td {
namespace {

std::int64_t read_count(const IndexStat& x) {
  std::int64_t sum = 0;
  __builtin_add_overflow(x.scans, x.seeks, &sum);
  __builtin_add_overflow(sum, x.lookups, &sum);
  return sum;
}

std::string index_object(const IndexStat& x) { return x.schema + "." + x.table + "." + x.name; }

std::string named_columns(const IndexStat& x) { return x.name + " (" + join_names(x.columns) + ")"; }

Confidence window_confidence(StatsWindow window) { return window == 2 ? Confidence::high : Confidence::medium; }

Finding start(std::string_view rule_id, std::string title, const IndexStat& x) {
  Finding f = new_finding_owned_title(rule_id, std::move(title));
  f.category = Category::indexing;
  f.object = index_object(x);
  return f;
}

void check_unused(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings) {
  const auto& hours = snapshot.server.stats_window_hours;
  for (const auto& x : snapshot.indexes) {
    if (x.is_primary_key || x.is_unique || x.is_clustered) continue;
    if (read_count(x) > 0 || x.updates < 1000) continue;
    const bool busy = hours && *hours > 0 && static_cast<double>(x.updates) / *hours > 10000;

    Finding f = start("UNUSED_INDEX", x.name + " is never read but is maintained on every write", x);
    f.severity = x.size_bytes > 1'000'000'000 || busy ? Severity::high : Severity::medium;
    f.confidence = window_confidence(window);
    f.summary = "Nothing has read " + x.name + " since the statistics were last reset, but " + json::format_i64(x.updates) +
                " writes have had to keep it up to date. It occupies " + format_bytes(x.size_bytes) + ".";
    f.explanation =
        R"(An index is not free to keep. Every insert adds a row to it, every delete removes one, and every update that touches an indexed column rewrites its entry — all of it logged, all of it competing for the same buffer pool as the data anybody is actually reading. An index that no query uses is paying that cost for nothing.)";
    f.weight = static_cast<double>(x.updates);
    add_evidence(f, "Reads", "0");
    add_evidence(f, "Writes maintaining it", json::format_i64(x.updates));
    add_evidence(f, "Size on disk", format_bytes(x.size_bytes));
    add_evidence(f, "Definition", x.definition);
    Remediation r{.sql = drop_index_sql(snapshot.engine, x.name, x.schema, x.table),
                  .rollback_sql = recreate_index_sql(snapshot.engine, x),
                  .risk = Risk::high,
                  .can_apply = true};
    add_caveat(r,
               R"(Check first that no monthly or quarterly job depends on this index. Read counters only show what has happened since they were last reset.)");
    if (hours && window != 2) {
      add_caveat(r, "These counters cover about " + format_fixed(*hours, 0) +
                        " hours. A job that only runs weekly or at month end will not have shown up yet.");
    }
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

void check_redundant(const Snapshot& snapshot, const TableLookup& lookup, std::vector<Finding>& findings) {
  for (const auto& a : snapshot.indexes) {
    const IndexStat* wider = nullptr;
    for (const IndexStat& b : lookup.indexes(a.schema, a.table)) {
      if (is_redundant_with(a, b)) {
        wider = &b;
        break;
      }
    }
    if (wider == nullptr) continue;
    const IndexStat& b = *wider;

    Finding f = start("REDUNDANT_INDEX", a.name + " is contained in " + b.name, a);
    f.severity = Severity::medium;
    f.confidence = Confidence::high;
    f.summary = a.name + " is on (" + join_names(a.columns) + ") and " + b.name + " is on (" + join_names(b.columns) +
                "). Anything the first can answer, the second can answer too, so the first is being maintained for "
                "nothing.";
    f.explanation =
        R"(An index can be used for any lookup that matches its leading columns, so an index on (a, b) already serves every lookup an index on (a) would. Keeping both means paying the write cost twice and holding two copies of overlapping data in the buffer pool, for one index worth of benefit.)";
    f.weight = static_cast<double>(a.size_bytes);
    add_evidence(f, "Narrower index", named_columns(a));
    add_evidence(f, "Wider index", named_columns(b));
    add_evidence(f, "Space recovered", format_bytes(a.size_bytes));
    add_evidence(f, "Reads it currently serves", json::format_i64(read_count(a)));
    Remediation r{.sql = drop_index_sql(snapshot.engine, a.name, a.schema, a.table),
                  .rollback_sql = recreate_index_sql(snapshot.engine, a),
                  .risk = Risk::high,
                  .can_apply = true};
    add_caveat(r, "Queries currently using " + a.name + " will move to " + b.name +
                      ", which is wider, so their lookups will read slightly more per row.");
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

void check_invalid(const Snapshot& snapshot, std::vector<Finding>& findings) {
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
    Remediation r{.sql = "DROP INDEX CONCURRENTLY " + quote_ident(Engine::postgres, x.schema) + "." +
                         quote_ident(Engine::postgres, x.name) + ";\n-- then rebuild it:\n" +
                         recreate_index_sql(Engine::postgres, x),
                  .rollback_sql = std::nullopt,
                  .risk = Risk::medium,
                  .can_apply = true};
    add_caveat(r, R"(Run the two statements separately — neither can run inside a transaction block.)");
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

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
    sql += "\n-- CREATE INDEX " + comment_safe(quote_ident(Engine::sql_server, x.name)) + " ON " +
           comment_safe(quote_ident(Engine::sql_server, x.schema)) + "." +
           comment_safe(quote_ident(Engine::sql_server, x.table)) + " (" +
           comment_safe(join_names(bracket_quote_names(x.columns))) +
           ") INCLUDE (<the columns the query selects>)";
    sql += "\n--   WITH (DROP_EXISTING = ON);";
    Remediation r{.sql = std::move(sql), .rollback_sql = std::nullopt, .risk = Risk::high, .can_apply = false};
    add_caveat(r,
               R"(Which columns to add depends on what the queries select, which the usage statistics do not record. Look at the execution plan of a query that uses this index and read the output list of its Key Lookup operator.)");
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

}  // namespace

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
  if (a.name == b.name) return false;
  if (a.is_unique || a.is_primary_key || a.is_clustered || a.is_partial || b.is_partial) return false;
  // Neither a disabled nor an invalid index answers queries, so it cannot stand in for a.
  if (b.is_disabled || b.is_invalid) return false;
  if (a.columns.empty() || b.columns.size() < a.columns.size()) return false;
  for (std::size_t i = 0; i < a.columns.size(); ++i) {
    if (!ascii_iequals(a.columns[i], b.columns[i])) return false;
  }
  for (const auto& column : a.included) {
    if (!index_has_column(b, column)) return false;
  }
  return true;
}

std::string recreate_index_sql(Engine engine, const IndexStat& index) {
  switch (engine) {
    case Engine::sql_server:
      return index.definition;
    case Engine::postgres: {
      std::string sql = index.definition;
      while (!sql.empty() && sql.back() == ';') sql.pop_back();
      constexpr std::string_view kPlain = "CREATE INDEX ";
      if (const auto pos = sql.find(kPlain); pos != std::string::npos) {
        sql.replace(pos, kPlain.size(), "CREATE INDEX CONCURRENTLY ");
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

void check_index_usage_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings) {
  const TableLookup lookup(snapshot);
  check_index_usage_rules(snapshot, window, lookup, findings);
}

void check_index_usage_rules(const Snapshot& snapshot, StatsWindow window, const TableLookup& lookup,
                             std::vector<Finding>& findings) {
  if (window != 0) check_unused(snapshot, window, findings);
  check_redundant(snapshot, lookup, findings);
  check_invalid(snapshot, findings);
  check_disabled(snapshot, findings);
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
