#include "rules/analyse.h"

namespace td {

void check_concurrency_rules(const Snapshot&, std::vector<Finding>&) {}

}  // namespace td
