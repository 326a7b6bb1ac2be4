#pragma once
// What the schema rules share with the rest of the analysis.

#include <functional>
#include <vector>

#include "snapshot/records.h"

namespace td {

// The entries that are neither unique, nor a primary key, nor clustered, in the same order.
[[nodiscard]] std::vector<std::reference_wrapper<const IndexStat>> collect_nonconstraint_indexes(
    const std::vector<std::reference_wrapper<const IndexStat>>& indexes);

}  // namespace td
