#pragma once
// The generated snapshot the benchmarks share: `tables` tables, each with a primary-key index and one
// secondary index, half of them with a foreign key, plus 50 statements (and on SQL Server a
// missing-index suggestion for every twentieth table).

#include <cstdint>

#include "snapshot/records.h"

namespace td::bench {

[[nodiscard]] Snapshot generated_snapshot(Engine engine, std::int64_t tables);

}  // namespace td::bench
