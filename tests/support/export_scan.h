/*
 * Builds one scan's records by hand and compares what is rendered from them with files stored
 * under the fixtures. No clock, database or random source goes in, so the output can be compared
 * byte for byte. Ids and times tie the parts together: three of the four findings share their id
 * with an issue, and the issues were last seen at the moment the snapshot was collected.
 */
#pragma once
// One scan's records for the export goldens: every branch of the report and the CSV shows in it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.h"
#include "support/files.h"

namespace td::testing {

inline Snapshot golden_snapshot() {
  Snapshot s;
  s.collected_at = {1'714'554'453, 500'000'000};  // 2024-05-01T09:07:33.5Z
  s.engine = Engine::postgres;
  s.server.version = "PostgreSQL 15.6 on x86_64-pc-linux-gnu";
  // Shows how the hours are rounded: to one decimal 23.96 becomes 24.0, while cutting off the
  // digits gives 23.9.
  s.server.stats_window_hours = 23.96;
  s.database = "shop";
  s.notes = {
      {.severity = NoteSeverity::info, .subject = "Statistics", .detail = "Read from pg_stat_statements."},
      {.severity = NoteSeverity::degraded,
       .subject = "Statement statistics",
       .detail = "pg_stat_statements is not readable by this login.",
       .remedy = "GRANT pg_read_all_stats\nTO your_role;"},
      {.severity = NoteSeverity::degraded, .subject = "Sessions", .detail = "Permission denied."},
  };
  return s;
}

inline AnalysisResult golden_result() {
  const std::string exactly_120(120, 'x');
  // The length counts the outer spaces: 9 + 103 + 9 is 121, one more than the value above. Without
  // the two spaces at each end 117 characters are left, so it matters whether a text is trimmed
  // before it is measured.
  const std::string long_121 = "  SELECT " + std::string(103, 'y') + " FROM t  ";
  AnalysisResult r;
  // The first finding has an object, evidence and a full remediation. The second has no object or
  // evidence, the third no evidence or remediation, the fourth no object or remediation. A title
  // with quotation marks and a comma needs quoting in a CSV, and spreadsheets can take texts that
  // begin with =, + or @ for formulas.
  r.findings = {
      {.id = "00000000000000a1",
       .rule_id = "PG.MISSING_FK_INDEX",
       .severity = Severity::critical,
       .category = Category::indexing,
       .confidence = Confidence::high,
       .title = "Foreign key without an index",
       .object = "public.order_lines",
       .summary = "Deletes on orders scan order_lines.",
       .explanation = "Every delete on the parent reads the whole child table.",
       .evidence = {{"Rows", "1 | 2"},
                    {"Reads | writes", "10"},
                    {"Exactly", exactly_120},
                    {"Statement", long_121},
                    {"Plan", "Seq Scan\nFilter"}},
       .remediation = Remediation{.sql = "\n  CREATE INDEX CONCURRENTLY ix_lines_order\n    ON order_lines (order_id);\n\n",
                                  .rollback_sql = "  DROP INDEX CONCURRENTLY ix_lines_order;\n",
                                  .risk = Risk::low,
                                  .can_apply = true,
                                  .caveats = {"Builds without blocking writes.", "Takes longer on big tables."}}},
      {.id = "00000000000000b2",
       .rule_id = "PG.UNUSED_INDEX",
       .severity = Severity::high,
       .category = Category::query_design,
       .confidence = Confidence::medium,
       .title = "Index \"ix_a\", never used",
       .summary = "No scan in the window.",
       .explanation = "It costs writes.",
       .remediation = Remediation{.sql = "-- check replicas first\nDROP INDEX ix_a;", .risk = Risk::medium}},
      {.id = "00000000000000c3",
       .rule_id = "PG.BLOAT",
       .severity = Severity::low,
       .category = Category::maintenance,
       .confidence = Confidence::low,
       .title = "Table bloat",
       .object = "=HYPERLINK(\"http://x\")",
       .summary = "+40% dead rows",
       .explanation = "Vacuum has fallen behind."},
      {.id = "00000000000000d4",
       .rule_id = "PG.NO_STATEMENT_TIMEOUT",
       .severity = Severity::info,
       .category = Category::configuration,
       .confidence = Confidence::high,
       .title = "No statement timeout",
       .summary = "@ any length",
       .explanation = "Runaway queries hold locks.",
       .evidence = {{"Longest query", "select pg_sleep(600)\n-- from a report job"}}},
  };
  // Written out, not counted from the list, so it must be changed along with the findings.
  r.summary = {.critical = 1, .high = 1, .medium = 0, .low = 1, .info = 1};
  return r;
}

inline IssueRecord golden_issue(std::string id, IssueStatus status, std::string title,
                                std::optional<std::string> object = std::nullopt,
                                Severity severity = Severity::medium) {
  // The times are the same for each issue. The status change lies between the first and last
  // sighting, about a day before the scan.
  return {.id = std::move(id), .rule_id = "PG.RULE", .title = std::move(title), .object = std::move(object),
          .severity = severity, .status = status, .first_seen = {1'714'000'000, 0},
          .last_seen = {1'714'554'453, 500'000'000}, .status_changed_at = {1'714'467'600, 0},  // 2024-04-30T09:00Z
          .came_back = false};
}

// The ids ending in a1, c3 and d4 are also findings; e5 and f6 are not, and finding b2 has no
// issue. The last issue takes the defaults, no object and medium severity.
inline std::vector<IssueRecord> golden_issues() {
  return {
      golden_issue("00000000000000a1", IssueStatus::open, "Foreign key without an index", "public.order_lines",
                   Severity::critical),
      golden_issue("00000000000000e5", IssueStatus::cleared, "Old statistics", "public.customers", Severity::high),
      golden_issue("00000000000000c3", IssueStatus::ignored, "Table bloat", "=HYPERLINK(\"http://x\")", Severity::low),
      golden_issue("00000000000000d4", IssueStatus::fixed, "No statement timeout", std::nullopt, Severity::info),
      golden_issue("00000000000000f6", IssueStatus::cleared, "Autovacuum is off"),
  };
}

// A golden file changes only by review; on a difference the actual bytes are left beside the test's
// temporary files for that review.
inline void expect_golden(const std::string& actual, const std::string& name) {
  const std::filesystem::path golden = std::filesystem::path(TD_FIXTURES) / "export" / name;
  // A golden file that cannot be opened reads as empty, so the output of a new test counts as a
  // difference and is kept below.
  const std::string expected = read_file_bytes(golden);
  if (actual == expected) return;
  const std::filesystem::path out = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream(out, std::ios::binary | std::ios::trunc) << actual;
  ADD_FAILURE() << name << " differs from its golden file; the output is in " << out;
}

}  // namespace td::testing
