#pragma once
// The findings CSV: one row per finding with its issue status, then one per cleared issue, in a
// form spreadsheet programs open directly (byte-order mark, CR LF, every data cell quoted).

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "rules/finding.h"

namespace td {

inline constexpr std::size_t kCsvColumns = 12;

[[nodiscard]] std::string render_findings_csv(const AnalysisResult& result, const std::vector<IssueRecord>& issues);

// The quoted cells joined by commas, then CR LF.
[[nodiscard]] std::string write_csv_row(const std::array<std::string, kCsvColumns>& cells);

// The cell in double quotes with its own double quotes doubled. A cell that a spreadsheet would run
// as a formula (first character "=", "+", "@", tab or carriage return) gets a leading "'": titles,
// objects and statements come from the database server. "-" stays, since fix SQL starts with "--".
[[nodiscard]] std::string quote_csv_cell(std::string_view cell);

}  // namespace td
