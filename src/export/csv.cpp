/*
 * Builds the findings CSV as one string: byte order mark, header, a row for each finding, then a
 * row for each cleared issue. Both kinds of row go through write_csv_row, which quotes every cell
 * with quote_csv_cell. Issues supply the status of the findings they match by id.
 */
#include "export/csv.h"

#include "commands/issue_record.h"
#include "export/issue_index.h"
#include "json/text.h"
#include "rules/text.h"

namespace td {
namespace {

// The UTF-8 mark lets spreadsheet programs recognise the encoding; it must be the first bytes of
// the output.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Written as it stands, without quoting. The order must match the cells of both row kinds below.
constexpr std::string_view kHeader = "#,Status,Severity,Category,Title,Object,Summary,Suggested fix,Undo,Rule,Confidence,Id\r\n";

// Spreadsheet programs may evaluate a cell that starts with one of these characters, even when it
// is quoted in the file.
bool runs_as_formula(std::string_view cell) {
  if (cell.empty()) return false;
  switch (cell.front()) {
    case '=': case '+': case '@': case '\t': case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The apostrophe goes inside the quotes, and inner quotes are doubled: =a"b becomes "'=a""b".
// Commas and line breaks need nothing more.
std::string quote_csv_cell(std::string_view cell) {
  std::string out;
  out.reserve(cell.size() + 3);
  out.push_back('"');
  if (runs_as_formula(cell)) out.push_back('\'');
  for (char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string write_csv_row(const std::array<std::string, kCsvColumns>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += quote_csv_cell(cells[i]);
  }
  out += "\r\n";
  return out;
}

std::string render_findings_csv(const AnalysisResult& result, const std::vector<IssueRecord>& issues) {
  std::string out;
  out += kByteOrderMark;
  out += kHeader;

  const FirstIssueIndex index(issues);
  for (std::size_t i = 0; i < result.findings.size(); ++i) {
    const Finding& f = result.findings[i];
    // Null when no issue has this id; the status cell is then empty.
    const IssueRecord* issue = index.find(f.id);
    std::string sql;
    std::string undo;
    if (f.remediation) {
      sql = trim_white_space(f.remediation->sql);
      if (f.remediation->rollback_sql) undo = trim_white_space(*f.remediation->rollback_sql);
    }
    // Numbering starts at 1 and follows the order of the findings.
    out += write_csv_row({json::format_u64(i + 1),
                          issue != nullptr ? std::string(issue_status_label(issue->status)) : std::string(),
                          std::string(severity_display_name(f.severity)),
                          std::string(category_display_name(f.category)),
                          f.title,
                          f.object.value_or(""),
                          f.summary,
                          std::move(sql),
                          std::move(undo),
                          f.rule_id,
                          std::string(confidence_display_name(f.confidence)),
                          f.id});
  }

  for (const IssueRecord& issue : issues) {
    if (issue.status != IssueStatus::cleared) continue;
    // These rows have no number, and the columns an issue gives no value for stay empty to keep
    // the rest aligned.
    out += write_csv_row({"", std::string(issue_status_label(issue.status)),
                          std::string(severity_display_name(issue.severity)), "", issue.title,
                          issue.object.value_or(""), "", "", "", issue.rule_id, "", issue.id});
  }
  return out;
}

}  // namespace td
