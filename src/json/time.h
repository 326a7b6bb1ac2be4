#pragma once
// A UTC instant with nanosecond precision over the years 0000-9999. A nanosecond
// std::chrono::sys_time would wrap outside 1677-2262, and SQL Server's sentinel
// dates 0001-01-01 and 9999-12-31 are real values.

#include <compare>
#include <cstdint>

namespace td {

struct UtcTime {
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z, may be negative
  std::uint32_t nanos = 0;       // 0 .. 999'999'999
  auto operator<=>(const UtcTime&) const = default;
};

}  // namespace td
