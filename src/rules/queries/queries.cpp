/*
 * Turns a snapshot's statements into findings about slow, read-heavy, spilling or badly written
 * queries. check_query_rules first sums the time of all statements, because several checks judge a
 * statement by its share of that total, then runs the checks in a fixed order, each appending to
 * the same findings list. On SQL Server the plan check also reads the findings already in the
 * list, so that it does not repeat a missing-index report. The text checks work by substring
 * search on a lower-cased copy of the statement, not by parsing SQL.
 */
#include "rules/queries/queries.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "json/text.h"
#include "rules/analyse.h"
#include "rules/indexing/helpers.h"
#include "rules/queries/plan_xml.h"
#include "rules/sql_scan.h"
#include "rules/text.h"

namespace td {
namespace {

// Both windows count statements from the front of the snapshot's list, in the order it holds them;
// nothing here sorts.
constexpr std::size_t kSlowQueryWindow = 10;
constexpr std::size_t kTextRuleWindow = 20;
// A cap on findings, not on statements looked at: the search goes on through the list until this
// many have been made.
constexpr int kMaxReadAmplificationFindings = 5;
// The lower bound is 1 MiB and includes that exact value. At exactly 1 GiB a spill is still
// medium, and only more than that is high.
constexpr std::int64_t kSpillThresholdBytes = 1048576;
constexpr std::int64_t kSpillHighBytes = 1073741824;
constexpr std::size_t kMaxAffectedStatements = 3;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Every fix of this family is advice for a person to adapt.
Remediation advice(std::string sql) {
  return Remediation{.sql = std::move(sql), .rollback_sql = std::nullopt, .risk = Risk::high, .can_apply = false};
}

// Grades trust in the timing figures: a window of 2 or more is high, exactly 1 is medium, anything
// else is low. Only the slow-query rule uses it.
Confidence confidence_for_window(StatsWindow window) {
  if (window >= 2) return Confidence::high;
  if (window == 1) return Confidence::medium;
  return Confidence::low;
}

// The summed time that shares are measured against. share() divides without a check, so callers
// must test has_time() first; with a total of zero there is no meaningful share.
struct Totals {
  double total_time_ms = 0.0;
  bool has_time() const { return total_time_ms > 0.0; }
  double share(const Statement& s) const { return s.total_time_ms / total_time_ms; }
};

// ---- SLOW_QUERY -------------------------------------------------------------

// What EXPLAIN (ANALYZE) would do with a statement: it runs what it plans.
enum class ExplainKind { reads, writes, refused };

// Bytes from 0x80 up count as part of a word, so an identifier holding UTF-8 letters is not cut in
// two. The parameter is unsigned because plain char may be signed, and those bytes would then
// compare as negative.
bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// The lower-cased words of a text, skipping comments; quoted text is kept, so a word inside a
// literal can only make the advice more careful.
std::vector<std::string> lowered_words(std::string_view text) {
  std::vector<std::string> words;
  // The gap skip runs again after every word or punctuation byte, so a comment between two words
  // is passed as well as one at the start.
  for (std::size_t i = skip_sql_gap(text, 0); i < text.size(); i = skip_sql_gap(text, i)) {
    if (!is_word_char(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_word_char(static_cast<unsigned char>(text[j]))) ++j;
    words.push_back(ascii_lower(text.substr(i, j - i)));
    i = j;
  }
  return words;
}

// Decides by the first word, then looks through the rest for words that change data. "WITH d AS
// (DELETE FROM t RETURNING id) SELECT id FROM d" starts like a read but meets "delete", so it
// counts as writes.
ExplainKind explain_kind(std::string_view text) {
  const std::vector<std::string> words = lowered_words(text);
  // Text with nothing but comments or punctuation has no statement to explain.
  if (words.empty()) return ExplainKind::refused;
  const std::string& first = words.front();
  if (first == "insert" || first == "update" || first == "delete" || first == "merge" || first == "execute")
    return ExplainKind::writes;
  // Utility statements such as VACUUM end up here, since EXPLAIN takes only certain kinds of
  // statement.
  if (first != "select" && first != "with" && first != "values" && first != "table") return ExplainKind::refused;
  // Data-changing parts of a WITH, row locks (FOR UPDATE, FOR [KEY] SHARE) and SELECT … INTO,
  // which creates a table.
  for (const auto& w : words) {
    // Matching is deliberately broad: a literal or column named "share" also leads to writes. The
    // cost is only an unneeded BEGIN and ROLLBACK around the advice, whereas missing a real change
    // would suggest running it for good.
    if (w == "insert" || w == "update" || w == "delete" || w == "merge" || w == "share" || w == "into")
      return ExplainKind::writes;
  }
  return ExplainKind::reads;
}

// Returns the advice text, or nullopt when PostgreSQL could not explain the statement. The caller
// needs that difference, because it then words the summary differently and attaches no fix.
std::optional<std::string> slow_query_remediation_sql(Engine engine, const Statement& s) {
  switch (engine) {
    case Engine::postgres: {
      const std::string explain = "EXPLAIN (ANALYZE, BUFFERS) " + truncate_text(s.text, 200) + ";";
      constexpr std::string_view kHead =
          "-- Get the plan for this statement with real values substituted\n"
          "-- for the $1 placeholders:\n";
      switch (explain_kind(s.text)) {
        case ExplainKind::reads:
          return std::string(kHead) + explain;
        case ExplainKind::writes:
          // BEGIN and ROLLBACK enclose the EXPLAIN, because ANALYZE really executes the statement
          // and its changes have to be undone.
          return std::string(kHead) +
                 "-- EXPLAIN ANALYZE runs the statement and this one changes data, so ROLLBACK undoes it:\n"
                 "BEGIN;\n" +
                 explain + "\nROLLBACK;";
        case ExplainKind::refused:
          return std::nullopt;
      }
      std::unreachable();
    }
    case Engine::sql_server:
      return "-- Get the plan and look for scans, key lookups and conversion warnings:\n"
             "-- SET STATISTICS IO, TIME ON;\n"
             "-- then run the statement with 'Include Actual Execution Plan' on.";
  }
  std::unreachable();
}

// Reports statements near the front of the list that take at least 5% of all query time. Since
// shares cannot add up to more than 100%, the number of findings stays small even without the
// window.
void check_slow_queries(const Snapshot& snapshot, const Totals& totals, StatsWindow window,
                        std::vector<Finding>& findings) {
  // Guards the division in share() for snapshots with no recorded time.
  if (!totals.has_time()) return;
  const std::size_t n = std::min(snapshot.statements.size(), kSlowQueryWindow);
  for (std::size_t i = 0; i < n; ++i) {
    const Statement& s = snapshot.statements[i];
    const double share = totals.share(s);
    // Written as a negated comparison so that a NaN share is dropped too; `share < 0.05` would let
    // it through.
    if (!(share >= 0.05)) continue;
    const std::string pct = format_fixed(share * 100.0, 0);
    const std::string mean = format_duration(s.mean_time_ms);
    const std::string total = format_duration(s.total_time_ms);
    const std::string calls = json::format_i64(s.calls);
    Finding f = new_finding_owned_title("SLOW_QUERY", "One query accounts for " + pct + "% of database time");
    // From 30% the finding is high, from 15% medium, and from 5% low.
    f.severity = share >= 0.3 ? Severity::high : share >= 0.15 ? Severity::medium : Severity::low;
    f.category = Category::query_design;
    f.confidence = confidence_for_window(window);
    // Picks the wording by what makes the total large. A statement run 20,000 times at 5 ms is
    // quick on its own but adds up to 100 seconds; one run 10 times at 10 seconds reaches the same
    // total and is described by its cost per call.
    const std::string sentence =
        s.calls >= 10000 && s.mean_time_ms < 100.0
            ? "It is individually quick — about " + mean + " a call — but it runs " + calls +
                  " times, and that adds up to " + total + " of database time."
            : "It takes about " + mean + " a call and has run " + calls + " times, for " + total +
                  " of database time in total.";
    f.summary = sentence + " That is " + pct + "% of all the query time in this snapshot.";
    // Worked out before the rest because both the summary and the fix depend on whether there is
    // any advice.
    const std::optional<std::string> advice_sql = slow_query_remediation_sql(snapshot.engine, s);
    if (!advice_sql) {
      f.summary +=
          " EXPLAIN cannot take a utility statement such as this one, so no plan is offered: look at why it runs "
          "this often or for this long.";
    }
    f.explanation =
        "Ranking by total accumulated time rather than by how slow a single execution feels is what separates the "
        "query worth optimising from the one that merely looks alarming in a log. A statement at the top of this "
        "list is where tuning effort pays back, whether it is slow once or fast a million times.";
    f.weight = s.total_time_ms;
    // Shown with one decimal, while title and summary use whole percent: a share of 0.1234 reads
    // 12% there and 12.3% here.
    add_evidence(f, "Share of database time", format_fixed(share * 100.0, 1) + "%");
    add_evidence(f, "Total time", total);
    add_evidence(f, "Executions", calls);
    add_evidence(f, "Average per call", mean);
    add_evidence(f, "Slowest call", format_duration(s.max_time_ms));
    add_evidence(f, "Statement", s.text);
    if (s.logical_reads) add_evidence(f, "Pages read", json::format_i64(*s.logical_reads));
    if (advice_sql) set_remediation(f, advice(*advice_sql));
    findings.push_back(std::move(f));
  }
}

// ---- HIGH_READ_AMPLIFICATION -------------------------------------------------

bool looks_aggregating(std::string_view lower) {
  // An aggregate reads many rows to return few by design, so a high ratio is normal for it.
  // Expects text that has already been lower-cased.
  if (contains(lower, " group by ")) return true;
  // Only the part before the first " from " is searched, so "select id from t where n = (select
  // max(n) from t)" does not count as aggregating. With no " from " the search returns npos and
  // the whole text is used.
  const std::string_view head = lower.substr(0, lower.find(" from "));
  // The open bracket keeps a column called "count" or "sum" from matching. "_agg(" covers the
  // family that ends that way, such as string_agg and array_agg.
  for (std::string_view fn : {"count(", "sum(", "avg(", "min(", "max(", "_agg("}) {
    if (contains(head, fn)) return true;
  }
  return false;
}

// Compares total pages read with total rows returned, both summed over all executions, so the
// number of calls cancels out. It looks through the whole statement list in order and stops after
// the fifth finding.
void check_read_amplification(const Snapshot& snapshot, std::vector<Finding>& findings) {
  int made = 0;
  for (const Statement& s : snapshot.statements) {
    if (made == kMaxReadAmplificationFindings) return;
    if (!s.logical_reads || *s.logical_reads < 100000) continue;
    // Without returned rows there is no ratio to form, and the test also protects the division
    // below.
    if (s.calls == 0 || s.rows_returned <= 0) continue;
    if (looks_aggregating(ascii_lower(s.text))) continue;
    const double pages_per_row = static_cast<double>(*s.logical_reads) / static_cast<double>(s.rows_returned);
    // For example, 1,000,000 pages for 2,000 rows is 500 pages per row, a medium finding; from
    // 1,000 it is high.
    if (!(pages_per_row >= 100.0)) continue;
    // The title rounds halves away from zero, the summary and evidence to even;
    // both stay floats because the ratio can exceed any integer type.
    const std::string ppr = format_fixed(pages_per_row, 0);
    // For 201,000 pages and 2,000 rows the ratio is 100.5, so the title says 101 and the summary
    // 100.
    Finding f = new_finding_owned_title("HIGH_READ_AMPLIFICATION", format_fixed(std::round(pages_per_row), 0) +
                                                                       " pages read per row returned: " +
                                                                       truncate_text(s.text, 70));
    f.severity = pages_per_row >= 1000.0 ? Severity::high : Severity::medium;
    f.category = Category::query_design;
    f.confidence = Confidence::high;
    f.summary = "This statement has read " + json::format_i64(*s.logical_reads) + " pages in total to return " +
                json::format_i64(s.rows_returned) + " rows across " + json::format_i64(s.calls) + " executions — roughly " + ppr +
                " pages per row delivered.";
    f.explanation =
        "Pages read is the amount of data the engine had to look at, and unlike elapsed time it does not change with "
        "how busy the server is. When it is enormously larger than the number of rows returned, the query is reading "
        "a lot of data and discarding almost all of it — which is what a scan looks like from the outside, and what "
        "an index on the filtered column fixes.";
    f.weight = static_cast<double>(*s.logical_reads);
    add_evidence(f, "Pages read", json::format_i64(*s.logical_reads));
    add_evidence(f, "Rows returned", json::format_i64(s.rows_returned));
    add_evidence(f, "Pages per row", ppr);
    add_evidence(f, "Executions", json::format_i64(s.calls));
    add_evidence(f, "Statement", s.text);
    findings.push_back(std::move(f));
    ++made;
  }
}

// ---- QUERY_SPILLS_TO_DISK ----------------------------------------------------

void check_spills(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Stays empty when the snapshot does not hold the setting, and the caveat that quotes it is then
  // left out.
  std::optional<std::string> work_mem;
  for (const Setting& setting : snapshot.settings) {
    if (setting.name != "work_mem") continue;
    work_mem = setting.value;
    break;
  }
  const std::size_t n = std::min(snapshot.statements.size(), kTextRuleWindow);
  for (std::size_t i = 0; i < n; ++i) {
    const Statement& s = snapshot.statements[i];
    if (!s.temp_bytes || *s.temp_bytes < kSpillThresholdBytes) continue;
    const std::string bytes = format_bytes(*s.temp_bytes);
    Finding f = new_finding("QUERY_SPILLS_TO_DISK", "A query is sorting on disk instead of in memory");
    // Judged by the bytes written alone; the number of executions is shown but does not soften the
    // severity.
    f.severity = *s.temp_bytes <= kSpillHighBytes ? Severity::medium : Severity::high;
    f.category = Category::query_design;
    f.confidence = Confidence::high;
    f.summary = "This statement has written " + bytes + " to temporary files across " + json::format_i64(s.calls) +
                " executions, which means its sort or hash did not fit in the memory it was allowed.";
    f.explanation =
        "A sort or a hash join asks for a block of memory up front. If the data does not fit, the operation does not "
        "fail — it spills the overflow to temporary files on disk and carries on, which is correct but one to two "
        "orders of magnitude slower. Spilling is therefore invisible in the result and very visible in the timing.";
    f.weight = static_cast<double>(*s.temp_bytes);
    add_evidence(f, "Written to temporary files", bytes);
    add_evidence(f, "Executions", json::format_i64(s.calls));
    add_evidence(f, "Total time", format_duration(s.total_time_ms));
    add_evidence(f, "Statement", s.text);
    Remediation fix = advice(
        "-- Either give the sort more memory for this session:\n"
        "-- SET work_mem = '64MB';\n"
        "-- or remove the sort by indexing the ORDER BY / GROUP BY columns,\n"
        "-- which is the fix that also helps every other query on the table.");
    // The text adds the unit itself, so the setting's value is expected to be a bare number of
    // kilobytes: "4096" is shown as "4096 kB".
    if (work_mem) {
      add_caveat(fix, "work_mem is currently " + *work_mem +
                          " kB per sort. Raising it server-wide multiplies by the number of concurrent sorts, not by "
                          "the number of connections — a query with three sort nodes can use three times this on its "
                          "own.");
    }
    set_remediation(f, std::move(fix));
    findings.push_back(std::move(f));
  }
}

// ---- Plan rules (SQL Server) ---------------------------------------------------

struct ConversionGroup {
  // The "table.column" name from conversion_key, by which conversions are collected.
  std::string key{};
  // The first expression seen for the key, kept as a sample; later ones with the same key only add
  // to the totals.
  std::string expression{};
  // Holds at most three texts. The time and execution totals below still grow after it is full.
  std::vector<std::string> statements{};
  double total_time_ms = 0.0;
  std::int64_t executions = 0;
};

// Groups in the order their key was first seen, so repeated analyses of one
// snapshot push the same findings in the same order.
struct ConversionGroups {
  // Maps a key to a position in `groups`. Positions stay valid when the vector grows, whereas
  // pointers to its elements would not.
  std::unordered_map<std::string, std::size_t> index{};
  std::vector<ConversionGroup> groups{};

  void fold(const std::string& expression, const Statement& s) {
    auto key = conversion_key(expression);
    // An expression that names no table and column has nothing to group by and is left out.
    if (!key) return;
    // groups.size() is the position the new group will take if the key is new, so the map and the
    // vector must be extended together. The map copies the key, which leaves the local one free to
    // be moved into the group.
    auto [it, inserted] = index.try_emplace(*key, groups.size());
    if (inserted) groups.push_back(ConversionGroup{.key = std::move(*key), .expression = expression});
    // Taken after the push, because growing the vector can invalidate references to its elements.
    ConversionGroup& g = groups[it->second];
    g.total_time_ms += s.total_time_ms;
    // Wrapping, as the other counters of the analysis do.
    g.executions = static_cast<std::int64_t>(static_cast<std::uint64_t>(g.executions) +
                                             static_cast<std::uint64_t>(s.calls));
    if (g.statements.size() < kMaxAffectedStatements) g.statements.push_back(s.text);
  }
};

// SQL Server brackets a name and doubles any "]" inside it.
std::string unbracket(std::string_view name) {
  // A name without brackets comes back unchanged. The length test also covers the empty string, on
  // which front() would be undefined.
  if (name.size() < 2 || name.front() != '[' || name.back() != ']') return std::string(name);
  name = name.substr(1, name.size() - 2);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    // Skips the second half of a doubled bracket: "[a]]b]" loses its outer pair to become "a]]b",
    // and the loop then yields "a]b".
    if (name[i] == ']' && i + 1 < name.size() && name[i + 1] == ']') ++i;
  }
  return out;
}

// The objects of the MSSQL.MISSING_INDEX findings; the plan rule adds none of its own to them.
using ReportedTables = std::unordered_set<std::string>;

// Sees only what is in the list at the moment of the call, so the rule that pushes
// MSSQL.MISSING_INDEX findings has to run before the query rules for the comparison to have any
// effect.
ReportedTables reported_missing_indexes(const std::vector<Finding>& findings) {
  ReportedTables tables;
  for (const Finding& f : findings) {
    if (f.rule_id == "MSSQL.MISSING_INDEX" && f.object) tables.insert(*f.object);
  }
  return tables;
}

// Removes the brackets from each half before joining, so the plan's "[dbo]" and "[Orders]" become
// "dbo.Orders" for the lookup. A plan that names no table cannot be matched and is never treated
// as reported.
bool already_reported(const PlanFacts& facts, const ReportedTables& reported) {
  if (!facts.missing_index_table) return false;
  const std::string table =
      unbracket(facts.missing_index_schema_part) + "." + unbracket(facts.missing_index_table_part);
  return reported.contains(table);
}

// Adds a finding when the plan's highest missing-index impact is at least 30% and the table has
// not been reported already. Each statement is judged alone, so several statements may each give a
// finding for the same table.
void check_plan_missing_index(const Statement& s, const PlanFacts& facts, const ReportedTables& reported,
                              std::vector<Finding>& findings) {
  if (!facts.missing_index_impact || !(*facts.missing_index_impact >= 30.0)) return;
  if (already_reported(facts, reported)) return;
  const double impact = *facts.missing_index_impact;
  const std::string pct = format_fixed(impact, 0);
  const std::string statement = truncate_text(s.text, 60);
  // The table may be absent even though an impact was read, since the reader takes them from
  // different elements; the title then does without it.
  Finding f = new_finding_owned_title(
      "MSSQL.PLAN_MISSING_INDEX",
      facts.missing_index_table
          ? *facts.missing_index_table + " needs an index worth about " + pct + "% to: " + statement
          : "An index worth about " + pct + "% is missing for: " + statement);
  f.severity = impact >= 90.0 ? Severity::high : Severity::medium;
  f.category = Category::indexing;
  f.confidence = Confidence::high;
  // Keeps the name as the plan writes it, brackets included, and stays empty if there was none.
  f.object = facts.missing_index_table;
  f.summary = "The execution plan for this statement carries a missing-index request the optimiser estimates would "
              "make it " +
              pct + "% cheaper.";
  f.explanation =
      "This is the same information the missing-index DMVs carry, but attached to one specific plan — which means "
      "the query it belongs to is identified, and the estimate is about this query rather than aggregated across "
      "everything that wanted a similar index.";
  // An estimate of the time that could be saved: 60,000 ms at an impact of 75 gives a weight of
  // 45,000.
  f.weight = s.total_time_ms * impact / 100.0;
  add_evidence(f, "Estimated improvement", pct + "%");
  add_evidence(f, "Executions", json::format_i64(s.calls));
  add_evidence(f, "Total time", format_duration(s.total_time_ms));
  add_evidence(f, "Statement", s.text);
  findings.push_back(std::move(f));
}

// Builds one finding from a finished group, so its totals must be complete before this is called.
Finding implicit_conversion_finding(const ConversionGroup& g) {
  Finding f = new_finding_owned_title("MSSQL.IMPLICIT_CONVERSION",
                                      "A type mismatch on " + g.key + " is stopping queries from using an index");
  f.severity = Severity::high;
  f.category = Category::schema;
  f.confidence = Confidence::high;
  f.object = g.key;
  f.summary = "SQL Server had to convert " + g.key + " before it could compare it, across " + json::format_i64(g.executions) +
              " executions, and recorded that the conversion changed the plan it could choose. Where that happens, "
              "an index on the column cannot be used for a seek.";
  f.explanation =
      "Comparing a column to a value of a different type forces one side to be converted. SQL Server converts the "
      "column, not the parameter, following its type-precedence rules — and a converted column is an expression, "
      "not a column, so no index on it can be sought. The query falls back to reading everything and converting row "
      "by row. The usual cause is a varchar column compared against an nvarchar parameter, which is what a .NET or "
      "Java client sends by default for a string.";
  // Uses the time of the whole group, so a column converted in many cheap statements can outweigh
  // one costly statement.
  f.weight = g.total_time_ms;
  add_evidence(f, "Executions", json::format_i64(g.executions));
  add_evidence(f, "Total time", format_duration(g.total_time_ms));
  add_evidence(f, "Conversion", g.expression);
  for (std::size_t i = 0; i < g.statements.size(); ++i) {
    // Numbered from 1 for the reader, while the loop counts from 0.
    add_evidence(f, "Affected statement " + json::format_i64(static_cast<std::int64_t>(i + 1)), g.statements[i]);
  }
  Remediation fix = advice(
      "-- Fix it on the client if you can: declare the parameter as the\n"
      "-- column's own type (varchar, not nvarchar; int, not string).\n"
      "-- Changing the column's type instead will rewrite the table and\n"
      "-- anything that references it, so it is the second choice.");
  add_caveat(fix,
             "Casting the parameter rather than the column is what preserves the index seek. Casting the column has "
             "the same effect as the implicit conversion did.");
  set_remediation(f, std::move(fix));
  return f;
}

// Reads each stored plan once and serves two rules from it. Missing-index findings are pushed
// during the walk, and conversion findings only afterwards.
void check_plans(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Collected once before the loop. Findings pushed below carry a different rule id, so they would
  // not belong in this set anyway.
  const ReportedTables reported = reported_missing_indexes(findings);
  ConversionGroups groups;
  for (const Statement& s : snapshot.statements) {
    if (!s.plan) continue;
    const PlanFacts facts = read_plan_xml(*s.plan);
    if (facts.implicit_conversions.empty() && !facts.missing_index_impact) continue;
    // One statement can feed several groups, one for each column its plan converts.
    for (const std::string& expression : facts.implicit_conversions) groups.fold(expression, s);
    check_plan_missing_index(s, facts, reported, findings);
  }
  // Waits for the end of the walk, because any later statement may still add time and executions
  // to a group.
  for (const ConversionGroup& g : groups.groups) findings.push_back(implicit_conversion_finding(g));
}

// ---- Text rules ------------------------------------------------------------------

[[nodiscard]] std::optional<std::string_view> where_clause(std::string_view lower) {
  const std::size_t where = lower.find(" where ");
  if (where == std::string_view::npos) return std::nullopt;
  // Seven is the length of " where ", both spaces included.
  std::string_view clause = lower.substr(where + 7);
  std::size_t end = clause.size();
  for (std::string_view stop : {"group by", "order by", "having", "limit", "union", "offset"}) {
    // A keyword that is not found gives npos, the largest size, so min ignores it and the end of
    // the text remains the limit.
    end = std::min(end, clause.find(stop));
  }
  return clause.substr(0, end);
}

// Adds one finding for each different function name found in the WHERE clause, so a statement that
// uses both YEAR and LOWER gives two. Confidence is low because a text match cannot tell whether
// the argument is really a column.
void check_non_sargable(const Statement& s, std::string_view lower, const Totals& totals,
                        std::vector<Finding>& findings) {
  const auto clause = where_clause(lower);
  if (!clause) return;
  // has_time() is tested first, so share() is not evaluated with a total of zero. Cost affects
  // only the severity here; cheap statements are still reported, at low.
  const bool expensive = totals.has_time() && totals.share(s) >= 0.05;
  for (std::string_view name : collect_wrapping_functions(*clause)) {
    const std::string fn(name);
    Finding f = new_finding_owned_title("NON_SARGABLE_PREDICATE",
                                        "A filter wraps a column in " + fn + ", so no index can be used");
    f.severity = expensive ? Severity::medium : Severity::low;
    f.category = Category::query_design;
    f.confidence = Confidence::low;
    f.summary = "The WHERE clause applies " + fn +
                " to a column before comparing it. An index stores the column's values, not the result of a "
                "function applied to them, so it cannot be used to find matching rows.";
    f.explanation =
        "An index is an ordered copy of a column's values. A predicate can use it only when the comparison is "
        "against the column itself — WHERE created_at >= '2026-01-01' can seek, WHERE YEAR(created_at) = 2026 "
        "cannot, because the index knows nothing about YEAR(). The standard rewrite is to express the same "
        "condition as a range on the bare column, which both uses the index and means the same thing.";
    f.weight = s.total_time_ms;
    add_evidence(f, "Pattern", fn);
    add_evidence(f, "Executions", json::format_i64(s.calls));
    add_evidence(f, "Total time", format_duration(s.total_time_ms));
    add_evidence(f, "Statement", s.text);
    set_remediation(f, advice("-- Rewrite the predicate as a range on the bare column, e.g.\n"
                              "--   WHERE YEAR(created_at) = 2026\n"
                              "-- becomes\n"
                              "--   WHERE created_at >= '2026-01-01' AND created_at < '2027-01-01'\n"
                              "-- If the expression genuinely cannot be rewritten, index the\n"
                              "-- expression itself: a computed column on SQL Server, or an\n"
                              "-- expression index on PostgreSQL."));
    findings.push_back(std::move(f));
  }
}

std::string leading_wildcard_sql(Engine engine) {
  switch (engine) {
    case Engine::postgres:
      return "-- pg_trgm indexes substring matches:\n"
             "-- CREATE EXTENSION IF NOT EXISTS pg_trgm;\n"
             "-- CREATE INDEX CONCURRENTLY <name> ON <table> USING gin (<column> gin_trgm_ops);";
    case Engine::sql_server:
      return "-- Full-text search handles substring matching:\n"
             "-- CREATE FULLTEXT INDEX ON <table>(<column>) KEY INDEX <pk_index>;\n"
             "-- then use CONTAINS(...) instead of LIKE '%…%'.";
  }
  std::unreachable();
}

void check_leading_wildcard(Engine engine, const Statement& s, std::string_view lower,
                            std::vector<Finding>& findings) {
  // Covers a plain literal, an N'…' literal and one in brackets. A pattern passed in as a
  // parameter is not visible in the text and gives no finding.
  if (!contains(lower, "like '%") && !contains(lower, "like n'%") && !contains(lower, "like ('%")) return;
  Finding f = new_finding("LEADING_WILDCARD_LIKE", "A LIKE pattern starts with a wildcard");
  f.severity = Severity::low;
  f.category = Category::query_design;
  f.confidence = Confidence::low;
  f.summary =
      "A LIKE '%…' pattern cannot use an ordinary index, because the index is ordered by the start of the value and "
      "the query does not know the start.";
  f.explanation =
      "A B-tree index on a text column orders values alphabetically, which makes finding everything beginning with a "
      "known prefix cheap and finding everything containing a substring impossible without reading all of it. "
      "Full-text search exists for exactly this: SQL Server's full-text indexes, or a GIN index with pg_trgm on "
      "PostgreSQL.";
  f.weight = s.total_time_ms;
  add_evidence(f, "Executions", json::format_i64(s.calls));
  add_evidence(f, "Statement", s.text);
  set_remediation(f, advice(leading_wildcard_sql(engine)));
  findings.push_back(std::move(f));
}

void check_select_star(const Statement& s, std::string_view lower, const Totals& totals,
                       std::vector<Finding>& findings) {
  // Three common spellings are recognised. "count(*)" matches none of them, since the star has to
  // follow the keyword directly.
  if (!contains(lower, "select *") && !contains(lower, "select\n*") && !contains(lower, "select distinct *")) return;
  // Unlike the two checks above, this one requires cost: below 2% of total time, or with no timing
  // at all, the statement is passed over.
  if (!totals.has_time() || !(totals.share(s) >= 0.02)) return;
  Finding f = new_finding("SELECT_STAR", "An expensive query selects every column");
  f.severity = Severity::low;
  f.category = Category::query_design;
  f.confidence = Confidence::low;
  f.summary =
      "This statement uses SELECT *, which means no index can cover it: whatever columns are indexed, the query "
      "always needs the rest of the row as well.";
  f.explanation =
      "A covering index answers a query entirely from the index, without touching the table. SELECT * guarantees "
      "that can never happen, since the index would have to contain every column. It also moves more data over the "
      "network than the application uses, and it makes the query silently change shape when somebody adds a column.";
  // A tenth of the statement's time, so this ranks below a finding on the same statement that uses
  // its full time as weight.
  f.weight = s.total_time_ms * 0.1;
  add_evidence(f, "Executions", json::format_i64(s.calls));
  add_evidence(f, "Total time", format_duration(s.total_time_ms));
  add_evidence(f, "Statement", s.text);
  set_remediation(f, advice("-- Name the columns the application actually reads. Then an index\n"
                            "-- carrying those columns can answer the query without touching the\n"
                            "-- table at all."));
  findings.push_back(std::move(f));
}

// Searches the whole text for the word, wherever the hint stands. check_text_rules calls it for
// SQL Server only, where the hint has a meaning.
void check_nolock(const Statement& s, std::string_view lower, std::vector<Finding>& findings) {
  if (!contains(lower, "nolock")) return;
  Finding f = new_finding("MSSQL.NOLOCK_HINT", "A query uses NOLOCK");
  f.severity = Severity::low;
  f.category = Category::concurrency;
  f.confidence = Confidence::low;
  f.summary =
      "NOLOCK reads uncommitted data. It avoids blocking, but it can return rows twice, skip rows entirely, and read "
      "values that were never committed.";
  f.explanation =
      "NOLOCK is read-uncommitted isolation under another name. The well-known part is that it reads dirty data. The "
      "less well-known part matters more: because it takes no locks, a scan can be moved mid-read by a page split and "
      "return the same row twice or miss it altogether — on a correctly committed database, with no dirty write "
      "anywhere in sight. Where the real goal is readers not blocking writers, READ_COMMITTED_SNAPSHOT does that "
      "without giving up correctness.";
  // A constant, because the concern is wrong results and not time spent.
  f.weight = 1.0;
  add_evidence(f, "Statement", s.text);
  set_remediation(f, advice("-- Turn on read-committed snapshot isolation for the database and\n"
                            "-- remove the hints. Readers then see a consistent committed\n"
                            "-- snapshot without blocking writers:\n"
                            "-- ALTER DATABASE CURRENT SET READ_COMMITTED_SNAPSHOT ON;"));
  findings.push_back(std::move(f));
}

// Runs the text checks on the first 20 statements. The lower-cased copy is made once and shared
// for matching, while evidence quotes the original text.
void check_text_rules(const Snapshot& snapshot, const Totals& totals, std::vector<Finding>& findings) {
  const std::size_t n = std::min(snapshot.statements.size(), kTextRuleWindow);
  for (std::size_t i = 0; i < n; ++i) {
    const Statement& s = snapshot.statements[i];
    const std::string lower = ascii_lower(s.text);
    check_non_sargable(s, lower, totals, findings);
    check_leading_wildcard(snapshot.engine, s, lower, findings);
    check_select_star(s, lower, totals, findings);
    switch (snapshot.engine) {
      case Engine::sql_server:
        check_nolock(s, lower, findings);
        break;
      // PostgreSQL has no counterpart to the NOLOCK check. The case is spelled out so that the
      // switch names each engine.
      case Engine::postgres:
        break;
    }
  }
}

}  // namespace

// Returns each function at most once, in the order of the table below and not of the text. The
// views point into string literals, so they stay valid after the argument is gone.
std::vector<std::string_view> collect_wrapping_functions(std::string_view where_clause) {
  // The bracket belongs to each pattern so that a column simply called "year" or "day" does not
  // match; it is removed before the name is returned. The array length is written out and has to
  // change with the list.
  static constexpr std::array<std::string_view, 14> kPatterns = {
      "year(",  "month(", "day(",   "datepart(", "datediff(",  "convert(",    "cast(",
      "upper(", "lower(", "isnull(", "coalesce(", "substring(", "date_trunc(", "extract("};
  std::vector<std::string_view> names;
  for (std::string_view pattern : kPatterns) {
    if (!contains(where_clause, pattern)) continue;
    while (pattern.ends_with('(')) pattern.remove_suffix(1);
    names.push_back(pattern);
  }
  return names;
}

// Names the converted column as "table.column", from the last two bracketed names before the first
// "=". "CONVERT_IMPLICIT(nvarchar(50),[db].[dbo].[Users].[Email],0)=[@p]" yields four names there
// and gives "Users.Email".
std::optional<std::string> conversion_key(std::string_view expression) {
  // The other side of the comparison is cut off, so its names cannot be taken for the column.
  // Without "=" the whole expression is used.
  const std::string_view head = expression.substr(0, expression.find('='));
  std::vector<std::string_view> names;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = head.find('[', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = head.find(']', open + 1);
    // An opening bracket that is never closed ends the scan; names found before it still count.
    if (close == std::string_view::npos) break;
    names.push_back(head.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  // One name alone gives no table to go with the column, so no key is made. This also makes the
  // index below valid.
  if (names.size() < 2) return std::nullopt;
  std::string key(names[names.size() - 2]);
  key += '.';
  key += names.back();
  return key;
}

// Entry point of the query rules. It only appends to `findings`, and entries put there by earlier
// rules are read by the plan check.
void check_query_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings) {
  Totals totals;
  // Summed over the whole list, not just the windows, so a share means the same in every check
  // that uses it.
  for (const Statement& s : snapshot.statements) totals.total_time_ms += s.total_time_ms;

  check_slow_queries(snapshot, totals, window, findings);
  check_read_amplification(snapshot, findings);
  check_spills(snapshot, findings);
  switch (snapshot.engine) {
    case Engine::sql_server:
      // Plans are read for SQL Server only, because the reader understands showplan XML.
      check_plans(snapshot, findings);
      break;
    case Engine::postgres:
      break;
  }
  check_text_rules(snapshot, totals, findings);
}

}  // namespace td
