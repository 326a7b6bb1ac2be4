#pragma once
// The indexing rules about indexes that exist: unused, redundant, invalid, disabled, lookup-heavy.

#include <string>
#include <string_view>
#include <vector>

#include "rules/analyse.h"

namespace td {

class TableLookup;

void check_index_usage_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings);
void check_index_usage_rules(const Snapshot& snapshot, StatsWindow window, const TableLookup& lookup,
                             std::vector<Finding>& findings);

// True when `a` is contained in `b`, so `b` answers every lookup `a` does.
[[nodiscard]] bool is_redundant_with(const IndexStat& a, const IndexStat& b);

[[nodiscard]] bool index_has_column(const IndexStat& index, std::string_view column);

// The statement that builds `index` again after it was dropped.
[[nodiscard]] std::string recreate_index_sql(Engine engine, const IndexStat& index);

// The bracketed SQL Server form, whatever the snapshot's engine.
[[nodiscard]] std::vector<std::string> bracket_quote_names(const std::vector<std::string>& names);

}  // namespace td
