#include "rules/analyse.h"

namespace td {

void check_configuration_rules(const Snapshot&, std::vector<Finding>&) {}

}  // namespace td
