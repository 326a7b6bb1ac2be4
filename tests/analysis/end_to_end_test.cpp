// The whole analysis from snapshot file to result JSON: golden files for one SQL Server and one
// PostgreSQL snapshot that between them fire every rule, the invariants every result keeps,
// identifier stability across scans, and snapshots built to break things.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/text.h"
#include "rules/analyse.h"
#include "rules/finding.h"
#include "rules/finding_json.h"
#include "snapshot/file.h"
#include "snapshot/records.h"
#include "support/dev_tool.h"
#include "support/files.h"

namespace {

using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// The golden files hold for this moment only. The tool gets it as --now and the in-process tests
// through fixed_now, so both must produce the same text whatever the real date is.
constexpr std::string_view kNow = "2026-03-02T00:00:00Z";
// The two ends of the signed 64-bit range: adding 1 to kMax or negating kMin overflows, which is
// what the hostile snapshot uses them for.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

const std::filesystem::path kDir = std::filesystem::path(TD_FIXTURES) / "analysis";

std::string slurp(const std::filesystem::path& path) { return td::testing::read_file_bytes(path); }

td::UtcTime fixed_now() {
  const auto now = td::json::parse_rfc3339(kNow);
  EXPECT_TRUE(now.has_value());
  return now.value_or(td::UtcTime{});
}

// A file that cannot be decoded records a failure and yields an empty snapshot, so the calling
// test runs on and may report further failures that follow from the first.
td::Snapshot load(std::string_view name) {
  const std::string bytes = slurp(kDir / name);
  auto snapshot = td::decode_snapshot_file(bytes);
  if (!snapshot) {
    ADD_FAILURE() << name << ": " << snapshot.error();
    return {};
  }
  return *std::move(snapshot);
}

// The in-process tests go through this wrapper so that no result depends on the clock.
td::AnalysisResult analyse(const td::Snapshot& snapshot) { return td::analyse_snapshot(snapshot, fixed_now()); }

std::string to_json(const td::AnalysisResult& result) {
  std::string out;
  td::serialize_analysis_result(out, result);
  return out;
}

// Repeats collapse: the two BLOCKED_SESSION findings of the SQL Server fixture count as one id.
// Tests that care about the number of findings compare keyed_ids instead.
std::set<std::string> rule_ids(const td::AnalysisResult& result) {
  std::set<std::string> ids;
  for (const auto& f : result.findings) ids.insert(f.rule_id);
  return ids;
}

// "RULE_ID id" pairs, sorted, so two results compare as multisets.
std::vector<std::string> keyed_ids(const std::vector<const td::Finding*>& findings) {
  std::vector<std::string> out;
  for (const auto* f : findings) out.push_back(f->rule_id + " " + f->id);
  std::ranges::sort(out);
  return out;
}

// The pointers refer into result.findings, so the result must be a named object that outlives
// them; passing a temporary would leave them dangling.
std::vector<const td::Finding*> all_of(const td::AnalysisResult& result) {
  std::vector<const td::Finding*> out;
  for (const auto& f : result.findings) out.push_back(&f);
  return out;
}

using ::td::testing::ToolRun;

ToolRun run_analyse_tool(const std::filesystem::path& snapshot) {
  return td::testing::run_dev_tool({"analyse", snapshot.string(), "--now", std::string(kNow)});
}

// One result JSON is a single long line; name the first finding that differs instead of
// printing both texts whole.
void expect_golden(const std::string& actual, const std::string& golden) {
  if (actual == golden) return;
  const auto pieces = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = text.find("},{\"id\":", start);
      // The last piece runs to the end of the text, so whatever follows the findings is compared
      // as well.
      if (at == std::string::npos) {
        out.push_back(text.substr(start));
        return out;
      }
      // The cut falls between the closing brace and the comma. In `[{"id":1},{"id":2}]` the match
      // is at 8, so the first piece is `[{"id":1}` and the next starts at 10 with `{"id":2}]`.
      out.push_back(text.substr(start, at + 1 - start));
      start = at + 2;
    }
  };
  const auto a = pieces(actual);
  const auto g = pieces(golden);
  // The scan stops at the first unequal piece or at the end of the shorter list; in the latter
  // case the message prints "(none)" for the side that ran out.
  std::size_t i = 0;
  while (i < a.size() && i < g.size() && a[i] == g[i]) ++i;
  ADD_FAILURE() << "differs from the golden file at finding " << i << " (" << a.size() << " pieces against " << g.size()
                << ")\n actual: " << (i < a.size() ? a[i] : "(none)")
                << "\n golden: " << (i < g.size() ? g[i] : "(none)");
}

struct GoldenCase {
  const char* snapshot = "";
  const char* analysis = "";
};

constexpr GoldenCase kGoldens[] = {
    {"sql_server.snapshot.json", "sql_server.analysis.json"},
    {"postgres.snapshot.json", "postgres.analysis.json"},
};

// A golden file changes only by review: when this fails, read the difference against the rule's
// texts before touching the file.
TEST(EndToEndGolden, DevToolPrintsTheGoldenResult) {
  for (const auto& c : kGoldens) {
    SCOPED_TRACE(c.snapshot);
    const ToolRun r = run_analyse_tool(kDir / c.snapshot);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    // The tool ends its output with a line break that the golden file does not have, so it is
    // added before comparing.
    expect_golden(r.out, slurp(kDir / c.analysis) + "\n");
  }
}

// Reads the same golden files without the tool in between. When only the tool test fails, the
// difference comes from the command line or its printing, not from the rules.
TEST(EndToEndGolden, InProcessAnalysisGivesTheGoldenResult) {
  for (const auto& c : kGoldens) {
    SCOPED_TRACE(c.snapshot);
    expect_golden(to_json(analyse(load(c.snapshot))), slurp(kDir / c.analysis));
  }
}

// The order here is free, but each id may appear only once, because the list is matched one to one
// against a set. A rule that starts to fire in either fixture has to be added here and to that
// engine's set in the test below.
const std::vector<std::string> kAllRules = {
    // configuration
    "PG.NO_QUERY_STATISTICS", "PG.RANDOM_PAGE_COST_DEFAULT", "PG.EFFECTIVE_CACHE_SIZE_DEFAULT",
    "PG.NO_STATEMENT_TIMEOUT", "MSSQL.QUERY_STORE_OFF", "MSSQL.AUTO_UPDATE_STATS_OFF", "MSSQL.AUTO_SHRINK_ON",
    "MSSQL.COST_THRESHOLD_DEFAULT",
    // indexing and index usage
    "PG.TABLE_SCANNED_REPEATEDLY", "MSSQL.MISSING_INDEX", "FOREIGN_KEY_NOT_INDEXED", "UNUSED_INDEX", "REDUNDANT_INDEX",
    "PG.INVALID_INDEX", "MSSQL.DISABLED_INDEX", "MSSQL.KEY_LOOKUP_HEAVY",
    // concurrency
    "BLOCKED_SESSION", "PG.IDLE_IN_TRANSACTION", "MSSQL.HIGH_LOCK_WAITS",
    // maintenance
    "PG.TABLE_NEVER_ANALYZED", "PG.TABLE_BLOAT", "PG.AUTOVACUUM_OFF", "MSSQL.STALE_STATISTICS",
    // schema
    "TABLE_WITHOUT_PRIMARY_KEY", "TOO_MANY_INDEXES",
    // queries
    "SLOW_QUERY", "HIGH_READ_AMPLIFICATION", "QUERY_SPILLS_TO_DISK", "MSSQL.PLAN_MISSING_INDEX",
    "MSSQL.IMPLICIT_CONVERSION", "NON_SARGABLE_PREDICATE", "LEADING_WILDCARD_LIKE", "SELECT_STAR", "MSSQL.NOLOCK_HINT"};

// Each fixture also carries the other engine's triggers (settings, hints, key-lookup counters,
// dead rows, idle-in-transaction sessions ...). Of the engine-prefixed rules only these three run
// on both engines: they test a flag or a list that only one collector fills.
TEST(EndToEndRules, EachEngineFiresItsOwnRulesAndTheSharedOnes) {
  const std::set<std::string> sql_server = {"MSSQL.QUERY_STORE_OFF",
                                            "MSSQL.AUTO_UPDATE_STATS_OFF",
                                            "MSSQL.AUTO_SHRINK_ON",
                                            "MSSQL.COST_THRESHOLD_DEFAULT",
                                            "MSSQL.MISSING_INDEX",
                                            "FOREIGN_KEY_NOT_INDEXED",
                                            "UNUSED_INDEX",
                                            "REDUNDANT_INDEX",
                                            "PG.INVALID_INDEX",
                                            "MSSQL.DISABLED_INDEX",
                                            "MSSQL.KEY_LOOKUP_HEAVY",
                                            "BLOCKED_SESSION",
                                            "MSSQL.HIGH_LOCK_WAITS",
                                            "MSSQL.STALE_STATISTICS",
                                            "TABLE_WITHOUT_PRIMARY_KEY",
                                            "TOO_MANY_INDEXES",
                                            "SLOW_QUERY",
                                            "HIGH_READ_AMPLIFICATION",
                                            "QUERY_SPILLS_TO_DISK",
                                            "MSSQL.PLAN_MISSING_INDEX",
                                            "MSSQL.IMPLICIT_CONVERSION",
                                            "NON_SARGABLE_PREDICATE",
                                            "LEADING_WILDCARD_LIKE",
                                            "SELECT_STAR",
                                            "MSSQL.NOLOCK_HINT"};
  // PG.NO_QUERY_STATISTICS stands here in place of the query rules such as SLOW_QUERY. The test
  // after this one gives the same snapshot statements and expects the opposite.
  const std::set<std::string> postgres = {"PG.NO_QUERY_STATISTICS",
                                          "PG.RANDOM_PAGE_COST_DEFAULT",
                                          "PG.EFFECTIVE_CACHE_SIZE_DEFAULT",
                                          "PG.NO_STATEMENT_TIMEOUT",
                                          "PG.TABLE_SCANNED_REPEATEDLY",
                                          "FOREIGN_KEY_NOT_INDEXED",
                                          "UNUSED_INDEX",
                                          "REDUNDANT_INDEX",
                                          "PG.INVALID_INDEX",
                                          "MSSQL.DISABLED_INDEX",
                                          "BLOCKED_SESSION",
                                          "PG.IDLE_IN_TRANSACTION",
                                          "MSSQL.HIGH_LOCK_WAITS",
                                          "PG.TABLE_NEVER_ANALYZED",
                                          "PG.TABLE_BLOAT",
                                          "PG.AUTOVACUUM_OFF",
                                          "TABLE_WITHOUT_PRIMARY_KEY",
                                          "TOO_MANY_INDEXES"};
  // Equality fails on an extra id as well as on a missing one, so a rule that leaks onto the wrong
  // engine shows up here.
  EXPECT_EQ(rule_ids(analyse(load("sql_server.snapshot.json"))), sql_server);
  EXPECT_EQ(rule_ids(analyse(load("postgres.snapshot.json"))), postgres);

  std::set<std::string> both = sql_server;
  both.insert(postgres.begin(), postgres.end());
  // The sets hold 25 and 18 ids with 9 in common, so the union has 25 + 18 - 9 = 34, the length of
  // kAllRules. A rule that neither fixture triggers would therefore fail the test.
  EXPECT_THAT(both, UnorderedElementsAreArray(kAllRules));
}

TEST(EndToEndRules, SqlServerStatementsInAPostgresSnapshotFireOnlyTheSharedQueryRules) {
  td::Snapshot pg = load("postgres.snapshot.json");
  // Only the statements are swapped and the engine stays PostgreSQL, so any change in the fired
  // rules comes from the statements alone.
  pg.statements = load("sql_server.snapshot.json").statements;
  const auto ids = rule_ids(analyse(pg));
  // A superset is enough, since the snapshot's table, index and session findings are still
  // present.
  EXPECT_THAT(ids, IsSupersetOf({"SLOW_QUERY", "HIGH_READ_AMPLIFICATION", "QUERY_SPILLS_TO_DISK",
                                 "NON_SARGABLE_PREDICATE", "LEADING_WILDCARD_LIKE", "SELECT_STAR"}));
  for (const char* silent :
       {"MSSQL.PLAN_MISSING_INDEX", "MSSQL.IMPLICIT_CONVERSION", "MSSQL.NOLOCK_HINT", "PG.NO_QUERY_STATISTICS"}) {
    EXPECT_FALSE(ids.contains(silent)) << silent;
  }
}

// The three checks back each other up: the missing SLOW_QUERY shows that the statements are really
// gone, and MSSQL.MISSING_INDEX shows that the other rules still ran. Only then does the silence
// of PG.NO_QUERY_STATISTICS mean that the rule is bound to its engine.
TEST(EndToEndRules, ASqlServerSnapshotWithoutStatementsGetsNoQueryStatisticsFinding) {
  td::Snapshot sql = load("sql_server.snapshot.json");
  sql.statements.clear();
  const auto ids = rule_ids(analyse(sql));
  EXPECT_FALSE(ids.contains("PG.NO_QUERY_STATISTICS"));
  EXPECT_FALSE(ids.contains("SLOW_QUERY"));
  EXPECT_TRUE(ids.contains("MSSQL.MISSING_INDEX"));
}

// The invariants every result keeps, checked on the fixtures, their drifted copies and a hostile
// snapshot alike.
void expect_invariants(const td::AnalysisResult& result) {
  // Indexing the map creates a zero for a severity that no finding has, so the comparisons below
  // need no special case for it.
  std::map<td::Severity, std::uint64_t> counted;
  for (const auto& f : result.findings) ++counted[f.severity];
  const auto& s = result.summary;
  EXPECT_EQ(s.critical, counted[td::Severity::critical]);
  EXPECT_EQ(s.high, counted[td::Severity::high]);
  EXPECT_EQ(s.medium, counted[td::Severity::medium]);
  EXPECT_EQ(s.low, counted[td::Severity::low]);
  EXPECT_EQ(s.info, counted[td::Severity::info]);
  // Catches a finding whose severity is none of the five, which the separate comparisons would
  // miss.
  EXPECT_EQ(s.critical + s.high + s.medium + s.low + s.info, result.findings.size());

  std::set<std::string> seen;
  for (const auto& f : result.findings) {
    SCOPED_TRACE(f.rule_id + " " + f.title);
    // Ids must be unique within one result, because the stability tests treat an id as the
    // identity of an issue.
    EXPECT_TRUE(seen.insert(f.id).second) << "repeated id " << f.id;
    const std::string_view id = f.id;
    // This check has to be fatal, as the lines below index by position. It leaves only this
    // function; the calling test continues with its next snapshot.
    ASSERT_GE(id.size(), 16u) << id;
    EXPECT_TRUE(std::ranges::all_of(id.substr(0, 16), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << id;
    // An id is 16 lowercase hex digits, optionally followed by "-" and a decimal number without
    // leading zeros: "0123456789abcdef" and "0123456789abcdef-2" have the right shape,
    // "0123456789abcdef-02" does not.
    if (id.size() > 16) {
      const std::string_view n = id.substr(17);
      EXPECT_EQ(id[16], '-') << id;
      EXPECT_FALSE(n.empty()) << id;
      EXPECT_NE(n.front(), '0') << id;
      EXPECT_TRUE(std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; })) << id;
    }
    // Holds in one direction only: a remediation that cannot be applied must carry high risk,
    // while one that can be applied may carry any risk.
    if (f.remediation && !f.remediation->can_apply) {
      EXPECT_EQ(f.remediation->risk, td::Risk::high);
    }
  }
}

TEST(EndToEndRules, ResultsKeepTheirInvariants) {
  for (const char* name :
       {"sql_server.snapshot.json", "postgres.snapshot.json", "sql_server_drift.snapshot.json",
        "postgres_drift.snapshot.json", "sql_server_renamed.snapshot.json", "postgres_renamed.snapshot.json"}) {
    SCOPED_TRACE(name);
    const auto result = analyse(load(name));
    // Comes first because an empty result would satisfy the invariants without testing anything.
    EXPECT_THAT(result.findings, Not(IsEmpty()));
    expect_invariants(result);
  }
}

TEST(EndToEndRules, RepeatedBaseIdsGetNumberedInOrder) {
  // Two sessions blocked for 420 and 310.5 seconds: their titles agree once digits are masked.
  const auto result = analyse(load("sql_server.snapshot.json"));
  // Ids are gathered in result order, and that order decides which finding keeps the bare id and
  // which one gets "-2".
  std::vector<std::string> blocked;
  for (const auto& f : result.findings) {
    if (f.rule_id == "BLOCKED_SESSION") blocked.push_back(f.id);
  }
  // Fatal, because the next line indexes both elements.
  ASSERT_EQ(blocked.size(), 2u);
  EXPECT_EQ(blocked[1], blocked[0] + "-2");
}

struct StabilityCase {
  const char* base = "";
  const char* drifted = "";
};

// Counters moved within their digit counts, statement white space reshuffled and fields that
// reach only evidence or explanations changed: a rescan like that must not reopen any issue.
TEST(EndToEndStability, DriftedCountersAndWhiteSpaceKeepEveryId) {
  for (const auto& c : {StabilityCase{"sql_server.snapshot.json", "sql_server_drift.snapshot.json"},
                        StabilityCase{"postgres.snapshot.json", "postgres_drift.snapshot.json"}}) {
    SCOPED_TRACE(c.drifted);
    const auto base = analyse(load(c.base));
    const auto drifted = analyse(load(c.drifted));
    // Guards the fixture itself: if the drifted copy gave the same JSON, equal ids would prove
    // nothing.
    EXPECT_NE(to_json(base), to_json(drifted)) << "the drifted copy changes nothing";
    // Compared as sorted pairs, so findings may change places when their counters move; only a
    // lost, new or altered id fails.
    EXPECT_EQ(keyed_ids(all_of(drifted)), keyed_ids(all_of(base)));
  }
}

// A finding is about a table when its object names it (the table or one of its indexes) or
// the statement it is about does.
bool about(const td::Finding& f, const std::string& table) {
  // The added dot keeps similar names apart: for "dbo.Orders", an object "dbo.Orders.IX_1" matches
  // and "dbo.OrdersArchive" does not.
  if (f.object && (*f.object == table || f.object->starts_with(table + "."))) return true;
  return std::ranges::any_of(f.evidence, [&](const td::Evidence& e) {
    // Only the item labelled exactly "Statement" counts. A table name in other evidence, such as a
    // "Blocked statement", does not make the finding one about that table.
    return e.label == "Statement" && e.value.find(table) != std::string::npos;
  });
}

struct RenameCase {
  const char* base = "";
  const char* renamed = "";
  std::string old_name{};
  std::string new_name{};
  // The expected count is written out so that the test cannot pass with an empty group, and so
  // that a fixture change that adds or drops such findings is noticed.
  std::size_t findings_about_it = 0;
};

TEST(EndToEndStability, RenamingATableChangesOnlyTheIdsOfFindingsAboutIt) {
  const RenameCase cases[] = {
      {"sql_server.snapshot.json", "sql_server_renamed.snapshot.json", "dbo.Orders", "dbo.Purchases", 10},
      {"postgres.snapshot.json", "postgres_renamed.snapshot.json", "public.events", "public.app_events", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renamed);
    const auto base = analyse(load(c.base));
    const auto renamed = analyse(load(c.renamed));

    std::vector<const td::Finding*> base_about, base_other, renamed_about, renamed_other;
    // Every finding lands in exactly one of the two lists, with the old name deciding for the base
    // result and the new name for the renamed one. The lists point into both results, which have
    // to stay alive until the last check.
    for (const auto& f : base.findings) (about(f, c.old_name) ? base_about : base_other).push_back(&f);
    for (const auto& f : renamed.findings) (about(f, c.new_name) ? renamed_about : renamed_other).push_back(&f);

    EXPECT_EQ(base_about.size(), c.findings_about_it);
    EXPECT_EQ(renamed_about.size(), base_about.size());
    // Unaffected findings must keep their ids, including any number added for repeats, so renaming
    // one table must not shift the numbering of another.
    EXPECT_EQ(keyed_ids(renamed_other), keyed_ids(base_other));
    // Holds the ids of all findings in the renamed result, not just those about the table, so an
    // old id that reappears on an unrelated finding fails too.
    std::set<std::string> renamed_ids;
    for (const auto& f : renamed.findings) renamed_ids.insert(f.id);
    for (const auto* f : base_about) EXPECT_FALSE(renamed_ids.contains(f->id)) << f->rule_id << " " << f->id;
  }
}

// Values no collector should produce but a hand-edited or damaged file can hold. `finite` keeps
// to what a snapshot file can carry (a required float cannot be NaN or infinite there).
td::Snapshot hostile_snapshot(td::Engine engine, bool finite) {
  // 1e308 is finite but close to the largest double, about 1.8e308, so even the finite variant
  // reaches infinity inside a calculation: 10 × 1e308 already overflows.
  const double inf = finite ? 1e308 : std::numeric_limits<double>::infinity();
  const double nan = finite ? -1e308 : std::numeric_limits<double>::quiet_NaN();

  // Repeated until it passes 100 KiB. Each repetition holds a SELECT *, a function around a
  // column, a leading wildcard and a NOLOCK hint, so the text rules get many matches in one very
  // long statement.
  std::string huge;
  while (huge.size() < 100 * 1024) huge += "SELECT * FROM dbo.t\n WHERE year(a) = 1 AND b LIKE '%x' WITH (NOLOCK) ";
  huge += "\xC3\xA9\xE2\x80\xA8";  // a two-byte letter and a three-byte line separator at the very end

  td::Snapshot s;
  s.engine = engine;
  s.collected_at = td::UtcTime{-62167219200, 0};  // 0000-01-01
  s.server = {.version = "",
              .major_version = 4294967295u,
              .edition = "",
              .cpu_count = kMin,
              .memory_mb = kMax,
              .stats_window_hours = finite ? std::optional<double>(1e308) : std::optional<double>(nan)};
  s.database = "line\nfeed";
  // Settings of both engines are mixed, as the same snapshot is analysed once as each of them. The
  // values include an empty one, 5000 line breaks and a quote followed by SQL.
  s.settings = {{.name = "", .value = ""},
                {.name = "random_page_cost", .value = "4"},
                {.name = "shared_preload_libraries", .value = std::string(5000, '\n')},
                {.name = "work_mem", .value = "\"; DROP TABLE x; --"},
                {.name = "query_store", .value = ""},
                {.name = "autovacuum", .value = "off"}};
  // The three statements cover different damage. The first has contradictory numbers and a plan
  // that breaks off inside a tag; the second has empty text, no calls and negative totals; the
  // third has only the word "where" as text, the highest call count with no time spent, and a plan
  // of 1000 opening brackets.
  s.statements = {
      {.id = "",
       .text = huge,
       .calls = kMin,
       .total_time_ms = inf,
       .mean_time_ms = nan,
       .max_time_ms = -inf,
       .rows_returned = kMax,
       .logical_reads = kMax,
       .physical_reads = kMin,
       .temp_bytes = kMax,
       .cpu_time_ms = nan,
       .plan = "<ShowPlanXML><MissingIndexGroup Impact=\"1e308\"><MissingIndex Schema=\"\n\" Table=\"[a\nb]\"/>"
               "</MissingIndexGroup><PlanAffectingConvert Expression=\"[x].[\n]=[&amp;]\"/><Broken",
       .last_execution = td::UtcTime{253402300799, 999999999}},  // 9999-12-31T23:59:59.999999999
      {.text = "", .calls = 0, .total_time_ms = -inf, .rows_returned = kMin, .logical_reads = kMin, .plan = ""},
      {.text = " where  where ",
       .calls = kMax,
       .total_time_ms = 0.0,
       .rows_returned = 1,
       .logical_reads = kMax,
       .temp_bytes = kMin,
       .plan = std::string(1000, '<')},
  };
  // The first table has empty names, with kMax rows and kMax full scans whose product does not fit
  // in 64 bits. The second has negative counts, and its name returns in the indexes and foreign
  // keys below in capitals, so matching between the lists meets a difference in letter case.
  s.tables = {
      {.schema = "",
       .name = "",
       .row_count = kMax,
       .total_bytes = kMin,
       .index_bytes = kMax,
       .has_primary_key = false,
       .full_scans = kMax,
       .index_lookups = kMin,
       .dead_rows = kMax,
       .last_vacuum = td::UtcTime{-62167219200, 0},
       .stats_updated = td::UtcTime{253402300799, 0},
       .rows_modified_since_stats = kMax},
      {.schema = "line\nfeed",
       .name = "t",
       .row_count = kMin,
       .total_bytes = -1,
       .index_bytes = -1,
       .full_scans = -1,
       .dead_rows = kMin,
       .rows_modified_since_stats = kMin},
  };
  // Even numbers go to the table with empty names and odd ones to "T", so each gets 9 of the 18
  // indexes. Single positions carry one oddity each: 3 a definition without a statement, 4
  // disabled, 5 invalid, 6 partial, 7 usage counters whose sum overflows, 8 a negative update
  // count.
  for (int i = 0; i < 18; ++i) {
    // Index 0 has neither a name nor key columns; the others share the same two columns, so they
    // repeat one another within their table.
    const std::string n = i == 0 ? "" : "ix\n" + std::to_string(i);
    s.indexes.push_back({.schema = i % 2 == 0 ? "" : "LINE\nFEED",
                         .table = i % 2 == 0 ? "" : "T",
                         .name = n,
                         .columns = i == 0 ? std::vector<std::string>{} : std::vector<std::string>{"", "c\n"},
                         .included = {"", "]]\""},
                         .definition = i == 3 ? ";;;" : "CREATE INDEX " + n,
                         .is_disabled = i == 4,
                         .is_invalid = i == 5,
                         .is_partial = i == 6,
                         .size_bytes = i % 2 == 0 ? kMin : kMax,
                         .seeks = i == 7 ? kMax : 0,
                         .scans = i == 7 ? kMax : 0,
                         .lookups = i == 7 ? kMax : 0,
                         .updates = i == 8 ? kMin : kMax});
  }
  // The first key has no columns at all. The second has the same columns as the indexes on "T", so
  // a comparison of key and index columns gets one empty and one matching list.
  s.foreign_keys = {{.name = "", .schema = "", .table = "", .columns = {}},
                    {.name = "fk\n", .schema = "LINE\nFEED", .table = "T", .columns = {"", "c\n"}}};
  s.missing_index_hints = {
      // A cost of 1e308 with an impact of 0 on a table without indexes: the benefit, and so the
      // weight, is 0 × infinity.
      {.schema = "s",
       .table = "no\nindexes",
       .equality_columns = {"a"},
       .user_seeks = 10,
       .avg_total_user_cost = 1e308,
       .avg_user_impact = 0.0},
      {.schema = "",
       .table = "",
       .equality_columns = {""},
       .user_seeks = 10,
       .avg_total_user_cost = 1e308,
       .avg_user_impact = 0.0},
      {.schema = "",
       .table = "",
       .equality_columns = {"", "x"},
       .inequality_columns = {"\n"},
       .included_columns = {"", ""},
       .user_seeks = kMax,
       .user_scans = kMax,
       .avg_total_user_cost = inf,
       .avg_user_impact = nan},
      {.schema = "line\nfeed",
       .table = "t",
       .inequality_columns = {"a"},
       .user_seeks = kMin,
       .user_scans = -1,
       .avg_total_user_cost = -1e308,
       .avg_user_impact = 1e308},
  };
  // Added up, the two LCK_M_ waits exceed the double range even in the finite variant, 1e308 +
  // 1e308, while their task counts kMax and kMin sum to -1.
  s.waits = {{.wait_type = "LCK_M_", .wait_time_ms = inf, .waiting_tasks = kMax},
             {.wait_type = "LCK_M_X", .wait_time_ms = inf, .waiting_tasks = kMin},
             {.wait_type = "", .wait_time_ms = nan}};
  // The sessions vary what may be absent: an empty id with an empty blocker, a blocker that is
  // only a line break, and an idle transaction without query text.
  s.sessions = {
      {.session_id = "", .state = "idle in transaction", .duration_seconds = inf, .query = huge, .blocked_by = ""},
      {.session_id = "1\n2", .state = "", .duration_seconds = nan, .blocked_by = "\n"},
      {.session_id = "3", .state = "idle in transaction", .duration_seconds = 1e308, .query = ""}};
  return s;
}

// Runs four combinations, two engines with finite and non-finite numbers. Exact findings are not
// fixed here; the analysis has to finish, keep the invariants and still serialize to some text.
TEST(EndToEndHostile, ExtremeValuesAreAnalysedOnBothEngines) {
  for (const bool finite : {true, false}) {
    for (const td::Engine engine : {td::Engine::sql_server, td::Engine::postgres}) {
      SCOPED_TRACE(std::string(td::engine_display_name(engine)) + (finite ? " finite" : " non-finite"));
      const auto result = analyse(hostile_snapshot(engine, finite));
      EXPECT_THAT(result.findings, Not(IsEmpty()));
      expect_invariants(result);
      EXPECT_THAT(to_json(result), Not(IsEmpty()));
    }
  }
}

TEST(EndToEndHostile, RowsReadSaturateInsteadOfWrapping) {
  const auto result = analyse(hostile_snapshot(td::Engine::postgres, true));
  const auto scanned =
      std::ranges::find(result.findings, std::string("PG.TABLE_SCANNED_REPEATEDLY"), &td::Finding::rule_id);
  // Fatal, because the lines below dereference the iterator, which is the end position when the
  // rule did not fire.
  ASSERT_NE(scanned, result.findings.end());
  EXPECT_EQ(scanned->severity, td::Severity::critical);
  // kMax rows times kMax scans, wrapped to 64 bits, would come out as 1 and make the worst table
  // look harmless. The limit is compared as a double, where kMax rounds to 2^63.
  EXPECT_EQ(scanned->weight, static_cast<double>(kMax));
}

TEST(EndToEndHostile, AWeightThatIsNotANumberIsWrittenAsNull) {
  // The finite variant is used so that the NaN can only come from the calculation: 10 seeks ×
  // 1e308 is infinity, and infinity × an impact of 0 is not a number.
  const auto result = analyse(hostile_snapshot(td::Engine::sql_server, true));
  // Searches by object, since other hints in the snapshot may fire the same rule. A finding
  // without an object compares unequal to the string and is passed over.
  const auto missing = std::ranges::find(result.findings, std::string("s.no\nindexes"), &td::Finding::object);
  ASSERT_NE(missing, result.findings.end());
  EXPECT_EQ(missing->rule_id, "MSSQL.MISSING_INDEX");
  EXPECT_TRUE(std::isnan(missing->weight));
  std::string json;
  td::serialize_finding(json, *missing);
  // JSON has no way to write NaN, so the field is kept with null. The check also fixes weight as
  // the last field of a finding.
  EXPECT_TRUE(json.ends_with(",\"weight\":null}")) << json;
}

TEST(EndToEndHostile, TheDevToolAnalysesAHostileFileAsTheLibraryDoes) {
  for (const td::Engine engine : {td::Engine::sql_server, td::Engine::postgres}) {
    SCOPED_TRACE(td::engine_display_name(engine));
    // Only the finite variant can be used here, because the snapshot has to pass through a file.
    const td::Snapshot snapshot = hostile_snapshot(engine, true);
    const auto bytes = td::encode_snapshot_file(snapshot);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // Parallel runs of this test (two build folders) must not share the file.
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("analysis_e2e_hostile." + std::to_string(::getpid()) + ".snapshot.json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream(path, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));

    // The expected output is computed from the decoded bytes rather than from `snapshot`, so that
    // anything the encoding changes affects both sides alike and only the tool is compared with
    // the library.
    const auto reread = td::decode_snapshot_file(*bytes);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    const ToolRun r = run_analyse_tool(path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, to_json(analyse(*reread)) + "\n");
    std::filesystem::remove(path);
  }
}

}  // namespace
