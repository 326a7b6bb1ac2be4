#include "rules/analyse.h"

namespace td {

void check_indexing_rules(const Snapshot&, StatsWindow, std::vector<Finding>&) {}

}  // namespace td
