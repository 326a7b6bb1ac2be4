#pragma once
// Small helpers shared by the rule family tests.

#include <cstdint>

#include "json/time.h"
#include "support/findings.h"

namespace td::testing {

// 2027-01-01T00:00:00Z: the analysis clock of every maintenance test.
inline constexpr UtcTime NOW{.seconds = 1'798'761'600, .nanos = 0};
inline constexpr std::int64_t HOUR = 3600;
inline constexpr std::int64_t DAY = 24 * HOUR;

inline UtcTime before_now(std::int64_t seconds) { return UtcTime{.seconds = NOW.seconds - seconds, .nanos = 0}; }

}  // namespace td::testing
