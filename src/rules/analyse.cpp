#include "rules/analyse.h"

namespace td {}  // namespace td
