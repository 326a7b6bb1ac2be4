// Maintenance rules: statistics that were never gathered or have drifted, dead rows
// waiting for vacuum, and autovacuum switched off.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/text.h"
#include "rules/analyse.h"
#include "rules/indexing/helpers.h"
#include "rules/schema.h"
#include "rules/text.h"

namespace td {
namespace {

// Quotes schema and table separately and joins them with a bare dot, so the result reads as a
// two-part name inside the SQL of a fix. Titles and finding objects use table_name instead.
std::string quoted_table(Engine engine, const TableStat& t) {
  return quote_ident(engine, t.schema) + "." + quote_ident(engine, t.name);
}

// Adds without signed overflow, which would be undefined behaviour: a sum that does not fit is
// clamped to the nearest end of the 64-bit range. check_table_bloat uses it for live plus dead
// rows, so extreme counts still give a positive divisor.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Two numbers can only overflow when they have the same sign, so the sign of b alone tells which
  // end was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Whole days from `then` to `now`, truncated toward zero. Worked in 128 bits because a
// record built in code may hold any 64-bit second count.
std::int64_t age_in_days(UtcTime then, UtcTime now) {
  __extension__ using i128 = __int128;
  // Both operands are widened before the subtraction, since the difference of two 64-bit second
  // counts may need 65 bits. The nanosecond part may be negative and then borrows from the
  // seconds: from 0.9 s to 86,400.1 s is 86,399.2 s, which counts as 0 days.
  const i128 nanos = (static_cast<i128>(now.seconds) - then.seconds) * 1'000'000'000 +
                     (static_cast<i128>(now.nanos) - then.nanos);
  // The result is negative when `then` lies after `now`: 36 hours ahead gives -1, while 12 hours
  // ahead truncates to 0. Dividing by the nanoseconds in a day brings any input back into 64-bit
  // range, so the cast loses nothing.
  return static_cast<std::int64_t>(nanos / (static_cast<i128>(86'400) * 1'000'000'000));
}

// Adds one finding for each table of at least 1 MiB that has no analyse time. The row count is not
// consulted, because without statistics the planner's count says nothing; size on disk stands in
// for it in both the threshold and the weight.
void check_never_analyzed(const Snapshot& snapshot, std::vector<Finding>& findings) {
  for (const TableStat& t : snapshot.tables) {
    // Only the presence of a time matters here; how long ago it was is not looked at.
    if (t.last_analyze) continue;
    // The bound is inclusive: a table of exactly 1,048,576 bytes is reported, one byte less is
    // not.
    if (t.total_bytes < 1'048'576) continue;
    const std::string size = format_bytes(t.total_bytes);

    Finding f = new_finding_owned_title("PG.TABLE_NEVER_ANALYZED", table_name(t) + " has never been analysed");
    f.severity = Severity::high;
    f.category = Category::maintenance;
    f.confidence = Confidence::high;
    f.object = table_name(t);
    f.summary = "No ANALYZE has ever run on this table, so PostgreSQL has no idea what is in its " + size +
                " and is planning queries against it from defaults.";
    f.explanation =
        R"(Without statistics the planner assumes a generic distribution — a fixed selectivity for every predicate, regardless of the data. On a table of any size that assumption is wrong in whichever direction hurts, and it typically produces nested-loop joins over hundreds of thousands of rows. This is the cheapest fix in the whole report: one statement, no locks that matter, and it often changes a plan completely.)"
        "\n\n"
        R"(It is also worth doing before reading the rest of this report. Several of the checks here are scaled by how many rows a table holds, and until this one has been analysed that count is unknown — so anything else wrong with it is currently invisible.)";
    // Weighted by bytes, so bigger tables carry more weight among findings of this rule.
    f.weight = static_cast<double>(t.total_bytes);
    add_evidence(f, "Table size", size);
    add_evidence(f, "Row count known to the planner", "none");
    set_remediation(f, Remediation{.sql = "ANALYZE " + quoted_table(Engine::postgres, t) + ";",
                                   .risk = Risk::low,
                                   .can_apply = true});
    findings.push_back(std::move(f));
  }
}

// Reports tables where dead rows are both numerous and a large share of all row versions. `now`
// serves only to word the age of the last vacuum; it has no effect on whether a table is reported
// or how severe the finding is.
void check_table_bloat(const Snapshot& snapshot, UtcTime now, std::vector<Finding>& findings) {
  for (const TableStat& t : snapshot.tables) {
    // An unset count means unknown, not zero, so the table is passed over.
    if (!t.dead_rows) continue;
    const std::int64_t dead = *t.dead_rows;
    // Both counts must reach 10,000, which keeps small tables with a high ratio out of the report.
    // It also guarantees that the divisor below is positive.
    if (t.row_count < 10'000 || dead < 10'000) continue;
    // The share is taken of live and dead rows together, not of live rows alone. With 40,000 live
    // and 10,000 dead it is 10,000 / 50,000 = 0.2, just enough to report at medium; with 15,000
    // live and 10,000 dead it is 0.4, which is high.
    const double ratio = static_cast<double>(dead) / static_cast<double>(saturating_add(t.row_count, dead));
    if (ratio < 0.2) continue;
    // An unset time is worded as "never"; otherwise the age is in whole days, so a vacuum earlier
    // the same day reads "0 days ago".
    const std::string last =
        t.last_vacuum ? json::format_i64(age_in_days(*t.last_vacuum, now)) + " days ago" : std::string("never");
    const std::string size = format_bytes(t.total_bytes);

    Finding f = new_finding_owned_title("PG.TABLE_BLOAT", table_name(t) + " is about " +
                                                              format_fixed(ratio * 100.0, 0) + "% dead rows");
    f.severity = ratio >= 0.4 ? Severity::high : Severity::medium;
    f.category = Category::maintenance;
    f.confidence = Confidence::high;
    f.object = table_name(t);
    f.summary = json::format_i64(dead) + " dead row versions are sitting alongside " + json::format_i64(t.row_count) +
                " live ones. Every sequential scan of this table reads past all of them, and they are "
                "occupying part of its " +
                size + ".";
    f.explanation =
        R"(An UPDATE in PostgreSQL writes a new version of the row and marks the old one dead; a DELETE just marks it dead. The space is reclaimed later by vacuum, and until then the dead versions stay in the table's pages — read by every scan, cached in the buffer pool, and included in the size on disk. A table that is 40% dead rows is doing 40% more I/O than its data requires.)";
    f.weight = static_cast<double>(dead);
    add_evidence(f, "Dead rows", json::format_i64(dead));
    add_evidence(f, "Live rows", json::format_i64(t.row_count));
    add_evidence(f, "Table size", size);
    add_evidence(f, "Last vacuumed", last);
    Remediation r{.sql = "VACUUM (ANALYZE) " + quoted_table(Engine::postgres, t) + ";",
                  .risk = Risk::low,
                  .can_apply = true};
    add_caveat(r,
               R"(Plain VACUUM makes the space reusable but does not return it to the operating system. VACUUM FULL does, and takes an exclusive lock on the table for the duration — do not run it on a live table without a maintenance window.)");
    add_caveat(r,
               R"(If this recurs, the real fix is to make autovacuum more aggressive on this table specifically: ALTER TABLE … SET (autovacuum_vacuum_scale_factor = 0.02).)");
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

// A server-wide check: it yields at most one finding and names no object. A snapshot that does not
// carry the setting produces nothing, since only an explicit "off" counts.
void check_autovacuum_off(const Snapshot& snapshot, std::vector<Finding>& findings) {
  bool off = false;
  for (const Setting& s : snapshot.settings) {
    if (s.name == "autovacuum" && s.value == "off") {
      off = true;
      // The first match settles the question, so a repeated entry cannot produce a second finding.
      break;
    }
  }
  if (!off) return;

  Finding f = new_finding("PG.AUTOVACUUM_OFF", "Autovacuum is switched off");
  f.severity = Severity::critical;
  f.category = Category::maintenance;
  f.confidence = Confidence::high;
  f.summary =
      "autovacuum is off on this server. Dead rows will accumulate without limit, tables and indexes will grow "
      "indefinitely, and eventually the server will stop accepting writes to protect against transaction ID "
      "wraparound.";
  f.explanation =
      R"(Autovacuum is not an optimisation, it is a requirement. Beyond reclaiming dead rows it advances the frozen transaction horizon, and PostgreSQL will refuse all writes once that horizon gets too old — a hard stop, not a slowdown. Turning autovacuum off is occasionally done for a bulk load and very occasionally left off afterwards; that is what this finding is looking for.)";
  // Ahead of every other critical finding.
  f.weight = std::numeric_limits<double>::max();
  add_evidence(f, "autovacuum", "off");
  // Not applicable automatically, because the setting has to be edited in a file first. The
  // leading lines are SQL comments for a person to follow, and only the reload is a statement that
  // runs.
  Remediation r{.sql = "-- In postgresql.conf:\n"
                       "--   autovacuum = on\n"
                       "-- then reload:\n"
                       "SELECT pg_reload_conf();",
                .risk = Risk::high,
                .can_apply = false};
  add_caveat(r,
             "If autovacuum was turned off for a bulk load that has finished, run a manual VACUUM ANALYZE over the "
             "affected tables before turning it back on, so the first autovacuum pass is not enormous.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

// Measures drift as rows changed since the last statistics refresh over rows now in the table, and
// reports from 20% upwards, with high severity from 50%. The age of the statistics is shown as
// evidence but does not decide anything.
void check_stale_statistics(const Snapshot& snapshot, UtcTime now, std::vector<Finding>& findings) {
  for (const TableStat& t : snapshot.tables) {
    if (!t.rows_modified_since_stats) continue;
    const std::int64_t modified = *t.rows_modified_since_stats;
    // Besides leaving small tables out, this keeps the division below away from zero.
    if (t.row_count < 10'000) continue;
    // Drift may pass 100%, because one row can be changed many times: 25,000 changes on a table of
    // 10,000 rows is 2.5, shown as 250%.
    const double drift = static_cast<double>(modified) / static_cast<double>(t.row_count);
    if (!(drift >= 0.2)) continue;
    const std::string percent = format_fixed(drift * 100.0, 0);

    Finding f = new_finding_owned_title("MSSQL.STALE_STATISTICS",
                                        table_name(t) + " has statistics that no longer describe it");
    f.severity = drift >= 0.5 ? Severity::high : Severity::medium;
    f.category = Category::maintenance;
    f.confidence = Confidence::high;
    f.object = table_name(t);
    f.summary = json::format_i64(modified) + " rows have changed since this table's statistics were last refreshed — about " +
                percent + "% of the " + json::format_i64(t.row_count) +
                " rows it holds. The planner is estimating from the old picture.";
    f.explanation =
        R"(The optimiser never looks at the data when it builds a plan; it looks at the statistics, which summarise how values are distributed. Those summaries are refreshed automatically, but only after a proportion of the table has changed — so a table taking steady inserts can drift a long way before the threshold trips. When it has drifted, the optimiser picks the plan that would be right for the table as it used to be: a nested loop where it needed a hash join, a seek where it needed a scan. The symptom is a query that was fast last month and is slow now, with nothing in the code changed.)";
    // Multiplying drift by the row count gives back the number of modified rows, up to rounding,
    // so a large table outweighs a small one with the same drift.
    f.weight = drift * static_cast<double>(t.row_count);
    add_evidence(f, "Rows changed since last refresh", json::format_i64(modified));
    add_evidence(f, "Rows in table", json::format_i64(t.row_count));
    add_evidence(f, "Drift", percent + "%");
    if (t.stats_updated) {
      const std::int64_t age = age_in_days(*t.stats_updated, now);
      // A refresh time a day or more after `now` gives a negative age, and the line is then left
      // out rather than printed as a negative number of days.
      if (age >= 0) add_evidence(f, "Statistics last refreshed", json::format_i64(age) + " days ago");
    }
    Remediation r{.sql = "UPDATE STATISTICS " + quoted_table(Engine::sql_server, t) + " WITH FULLSCAN;",
                  .risk = Risk::low,
                  .can_apply = true};
    add_caveat(r, "WITH FULLSCAN reads the whole table. On a very large one, drop it to let SQL Server sample instead.");
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

}  // namespace

// Runs the checks that belong to the snapshot's engine and appends their findings in call order.
// The stats window is accepted but left unnamed, because none of these checks depends on it.
void check_maintenance_rules(const Snapshot& snapshot, StatsWindow, UtcTime now, std::vector<Finding>& findings) {
  switch (snapshot.engine) {
    case Engine::postgres:
      check_never_analyzed(snapshot, findings);
      check_table_bloat(snapshot, now, findings);
      check_autovacuum_off(snapshot, findings);
      return;
    case Engine::sql_server:
      check_stale_statistics(snapshot, now, findings);
      return;
  }
  // The switch returns for both engines and has no default. A new Engine value needs its own case
  // here, since reaching this point is undefined behaviour.
  std::unreachable();
}

}  // namespace td
