#pragma once
// The few facts the query rules take from a SQL Server showplan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace td {

struct PlanFacts {
  std::optional<double> missing_index_impact{};
  std::vector<std::string> implicit_conversions{};
  // Schema value, ".", Table value, exactly as the plan writes them.
  std::optional<std::string> missing_index_table{};
  bool spills = false;
  // The two halves of missing_index_table: a bracketed name may itself hold a dot.
  std::string missing_index_schema_part{};
  std::string missing_index_table_part{};
  bool operator==(const PlanFacts&) const = default;
};

// One forward pass over the text; never fails. A malformed document ends the
// pass and keeps what was gathered before the fault.
[[nodiscard]] PlanFacts read_plan_xml(std::string_view xml);

}  // namespace td
