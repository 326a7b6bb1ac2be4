/*
 * Renders the Markdown report from the golden scan and variations of it. Whole documents are
 * compared with stored files, while single rules are checked by searching the report for an exact
 * piece of text. Such a piece often includes the blank lines or neighbours around it, so it also
 * fixes where the text stands.
 */
#include "export/report.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
  // Exactly 24 hours is the shortest window that gets no "too short" remark.
  snapshot.server.stats_window_hours = 24.0;
  AnalysisResult result = golden_result();
  result.findings.resize(1);
  // Cutting the findings does not recount the summary, so it is set to match the one finding left.
  result.summary = {.critical = 1};
  expect_golden(render_report(snapshot, result, {}), "opened_file.report.md");
}

TEST(RenderReport, StatisticsWindowLine) {
  struct Case {
    double hours;
    std::string line;
  };
  // The remark depends on the exact value, not the printed one: 23.96 prints as 24.0 and still
  // gets it. 1000.25 is exact in binary and lies halfway between two tenths, so it rounds to the
  // even digit, 1000.2.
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
    // The lines before and after are part of the search, so a remark where none belongs fails too.
    EXPECT_NE(report.find("- **Scanned:** 2024-05-01 09:07 UTC\n" + c.line + "\n**0 findings:**"), std::string::npos)
        << report;
  }
}

// Names come from the database: backticks, CR and LF in them must not end a code block early, split
// a heading, a list item or a table row, or leave their code span. Each case changes one field of the
// golden scan and names a piece of the report that must appear whole.
TEST(RenderReport, HostileNamesStayInTheirPlaces) {
  struct Case {
    std::string name;
    std::function<void(Snapshot&, AnalysisResult&, std::vector<IssueRecord>&)> change;
    std::string expected;
  };
  using S = Snapshot&;
  using R = AnalysisResult&;
  using I = std::vector<IssueRecord>&;
  // A code block's fence is one backtick longer than the longest run inside: three give four, five
  // give six. Inline spans work alike, so a`b gets double backticks; ab` also gets a space at each
  // end, as its last backtick would otherwise merge with the delimiter. Line breaks survive inside
  // code blocks, but elsewhere each CR or LF becomes a space. A pipe in a table cell is escaped.
  const std::vector<Case> cases = {
      {"three backticks in the fix", [](S, R r, I) { r.findings[1].remediation->sql = "DROP INDEX \"a```b\";"; },
       "**Suggested fix**\n\n````sql\nDROP INDEX \"a```b\";\n````\n\n"},
      {"five backticks in the undo",
       [](S, R r, I) { r.findings[0].remediation->rollback_sql = "DROP INDEX \"`````\";"; },
       "<details><summary>How to undo it</summary>\n\n``````sql\nDROP INDEX \"`````\";\n``````\n\n</details>"},
      {"backticks in a long evidence value", [](S, R r, I) { r.findings[3].evidence[0].value = "x\n```\ny"; },
       "**Longest query**\n\n````sql\nx\n```\ny\n````\n\n"},
      {"line feed in a title", [](S, R r, I) { r.findings[0].title = "a\n# b"; },
       "### 1. [CRITICAL] a # b — To do\n\n"},
      {"CR LF in a title", [](S, R r, I) { r.findings[0].title = "a\r\nb"; }, "### 1. [CRITICAL] a  b — To do\n\n"},
      {"line feed in the database", [](S s, R, I) { s.database = "shop\n\n## x"; },
       "# Tunedesk report — shop  ## x\n\n- **Engine:**"},
      {"backtick inside an object", [](S, R r, I) { r.findings[0].object = "a`b"; }, "\n\n``a`b``\n\n"},
      {"object ending in a backtick", [](S, R r, I) { r.findings[0].object = "ab`"; }, "\n\n`` ab` ``\n\n"},
      {"line feeds inside an object", [](S, R r, I) { r.findings[0].object = "a\n\nb"; }, "\n\n`a  b`\n\n"},
      {"line feed in an evidence label", [](S, R r, I) { r.findings[0].evidence[0].label = "R\nows"; },
       "|---|---|\n| R ows | 1 \\| 2 |\n"},
      {"CR in an evidence value", [](S, R r, I) { r.findings[0].evidence[0].value = "1\r2"; },
       "|---|---|\n| Rows | 1 2 |\n"},
      {"line feed in a note", [](S s, R, I) {
         s.notes[2].subject = "Ses\nsions";
         // CR and LF are replaced one by one, so this pair leaves two spaces in the expected line.
         s.notes[2].detail = "Permission\r\ndenied.";
       },
       "- **Ses sions** — Permission  denied.\n"},
      {"backtick in a remedy", [](S s, R, I) { s.notes[1].remedy = "GRANT `x`\nTO y;"; },
       "  - Fix: ``GRANT `x` TO y;``\n"},
      {"line feed in a cleared title and object", [](S, R, I i) {
         i[1].title = "Old\nstatistics";
         // The object ends in a backtick, so its span is padded, unlike that of the remedy above,
         // where the backticks are inside.
         i[1].object = "public.`c`";
       },
       "- [High] Old statistics (`` public.`c` ``) — cleared 2024-04-30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, so one change cannot show up in the next.
    Snapshot snapshot = golden_snapshot();
    AnalysisResult result = golden_result();
    std::vector<IssueRecord> issues = golden_issues();
    c.change(snapshot, result, issues);
    const std::string report = render_report(snapshot, result, issues);
    EXPECT_NE(report.find(c.expected), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace td
