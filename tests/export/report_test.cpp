#include "export/report.h"

#include <gtest/gtest.h>

#include "support/export_scan.h"

namespace td {
namespace {

using ::td::testing::expect_golden;
using ::td::testing::golden_issues;
using ::td::testing::golden_result;
using ::td::testing::golden_snapshot;

TEST(RenderReport, FullScan) {
  expect_golden(render_report(golden_snapshot(), golden_result(), golden_issues()), "full.report.md");
}

// No findings: the document stops at "Nothing to report", cleared issues or not.
TEST(RenderReport, ScanWithoutFindings) {
  Snapshot snapshot = golden_snapshot();
  snapshot.engine = Engine::sql_server;
  snapshot.server.version = "Microsoft SQL Server 2022 (RTM) - 16.0.1000.6";
  snapshot.server.stats_window_hours.reset();
  snapshot.notes.clear();
  std::vector<IssueRecord> issues = golden_issues();
  for (IssueRecord& issue : issues) issue.status = IssueStatus::cleared;
  expect_golden(render_report(snapshot, {}, issues), "no_findings.report.md");
}

// An opened snapshot file has no issues: no progress, no statuses, no cleared section.
TEST(RenderReport, OpenedSnapshotFile) {
  Snapshot snapshot = golden_snapshot();
  snapshot.server.stats_window_hours = 24.0;
  AnalysisResult result = golden_result();
  result.findings.resize(1);
  result.summary = {.critical = 1};
  expect_golden(render_report(snapshot, result, {}), "opened_file.report.md");
}

TEST(RenderReport, StatisticsWindowLine) {
  struct Case {
    double hours;
    std::string line;
  };
  const Case cases[] = {
      {23.96, "- **Statistics window:** 24.0 hours — too short to draw conclusions about what is unused\n"},
      {24.0, "- **Statistics window:** 24.0 hours\n"},
      {0.04, "- **Statistics window:** 0.0 hours — too short to draw conclusions about what is unused\n"},
      {1000.25, "- **Statistics window:** 1000.2 hours\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hours);
    Snapshot snapshot = golden_snapshot();
    snapshot.server.stats_window_hours = c.hours;
    const std::string report = render_report(snapshot, {}, {});
    EXPECT_NE(report.find("- **Scanned:** 2024-05-01 09:07 UTC\n" + c.line + "\n**0 findings:**"), std::string::npos)
        << report;
  }
}

}  // namespace
}  // namespace td
