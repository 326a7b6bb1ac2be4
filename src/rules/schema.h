#pragma once
// What the schema rules share with the rest of the analysis.

#include <functional>
#include <string>
#include <vector>

#include "snapshot/records.h"

namespace td {

// "schema.name", the way findings name a table.
[[nodiscard]] std::string table_name(const TableStat& t);

// The entries that are neither unique, nor a primary key, nor clustered, in the same order.
[[nodiscard]] std::vector<std::reference_wrapper<const IndexStat>> collect_nonconstraint_indexes(
    const std::vector<std::reference_wrapper<const IndexStat>>& indexes);

}  // namespace td
