#pragma once
// The entry point of the analysis: pure, synchronous, never fails.

#include <string>
#include <string_view>
#include <vector>

#include "json/time.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

class TableLookup;

// 0, 1 or 2: how long the server's cumulative statistics have been gathering.
using StatsWindow = int;

[[nodiscard]] StatsWindow stats_window(const Snapshot& snapshot);

// `now` is the clock the maintenance rules read; callers pass the current UTC time.
[[nodiscard]] AnalysisResult analyse_snapshot(const Snapshot& snapshot, UtcTime now);
[[nodiscard]] AnalysisResult analyse_snapshot(const Snapshot& snapshot);

[[nodiscard]] AnalysisResult finish_findings(std::vector<Finding> findings);

// Every ASCII digit becomes '#', so an identifier survives a changed measurement in a title.
[[nodiscard]] std::string mask_digits(std::string_view text);

// The stable identifier's base: FNV-1a over rule id, object, masked title and the
// white-space-normalised first "Statement" value, each closed by 0xFF; 16 hex digits.
[[nodiscard]] std::string finding_base_id(const Finding& finding);

// The six families, in the driver's order; each appends to `findings`.
void check_indexing_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings);
// With the per-table lookups of `snapshot` the driver builds once for every family.
void check_indexing_rules(const Snapshot& snapshot, StatsWindow window, const TableLookup& lookup,
                          std::vector<Finding>& findings);
void check_query_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings);
void check_maintenance_rules(const Snapshot& snapshot, StatsWindow window, UtcTime now,
                             std::vector<Finding>& findings);
void check_configuration_rules(const Snapshot& snapshot, std::vector<Finding>& findings);
void check_schema_rules(const Snapshot& snapshot, std::vector<Finding>& findings);
void check_schema_rules(const Snapshot& snapshot, const TableLookup& lookup, std::vector<Finding>& findings);
void check_concurrency_rules(const Snapshot& snapshot, std::vector<Finding>& findings);

}  // namespace td
