#include "rules/analyse.h"

namespace td {

void check_schema_rules(const Snapshot&, std::vector<Finding>&) {}

}  // namespace td
