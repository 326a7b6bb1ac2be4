#include "rules/analyse.h"

namespace td {

void check_maintenance_rules(const Snapshot&, StatsWindow, UtcTime, std::vector<Finding>&) {}

}  // namespace td
