#pragma once
// The Markdown report of one scan or opened snapshot file: header, counts, progress, what could not
// be collected, every finding with its evidence and fix, the cleared issues and a closing note.

#include <string>
#include <vector>

#include "commands/app_state.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

// UTF-8 with LF line ends. Only the evidence table escapes anything ("|" in a value); every other
// text goes in as it is.
[[nodiscard]] std::string render_report(const Snapshot& snapshot, const AnalysisResult& result,
                                        const std::vector<IssueRecord>& issues);

// The degraded notes, in snapshot order.
[[nodiscard]] std::vector<const CollectionNote*> collect_degraded_notes(const Snapshot& snapshot);

// The cleared issues, in list order.
[[nodiscard]] std::vector<const IssueRecord*> collect_cleared_issues(const std::vector<IssueRecord>& issues);

}  // namespace td
