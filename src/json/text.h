#pragma once
// Text forms shared by both writers and the reader: JSON strings, numbers and RFC 3339 time stamps.
// Nothing here looks at the C locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.h"
#include "json/time.h"

namespace td::json {

// Appends `text` as a quoted JSON string. Bytes that are not UTF-8 come out as U+FFFD, because the
// reader refuses them and everything we write must read back.
void write_string(std::string& out, std::string_view text);

// null when not finite; else the shortest digits that read back bit for bit (3.0, 1e+16, 1e-6).
void write_f64(std::string& out, double v);
[[nodiscard]] std::string format_f64(double v);

void write_i64(std::string& out, std::int64_t v);
void write_u64(std::string& out, std::uint64_t v);

// Plain decimal, "-" when negative; the form every message and SQL text uses for counts.
[[nodiscard]] std::string format_i64(std::int64_t v);
[[nodiscard]] std::string format_u64(std::uint64_t v);

// "2025-03-01T08:05:09.120Z": no fraction, or 3, 6 or 9 digits as the value needs.
[[nodiscard]] std::string format_rfc3339(td::UtcTime t);
void write_rfc3339(std::string& out, td::UtcTime t);

// Any offset (or Z, z, UTC) is applied and the instant kept in UTC. Messages carry no position.
[[nodiscard]] td::Result<td::UtcTime> parse_rfc3339(std::string_view text);

// A UTC calendar date and time of day, years 0000-9999; fails with the time-stamp texts.
[[nodiscard]] td::Result<td::UtcTime> utc_from_civil(int year, unsigned month, unsigned day, unsigned h, unsigned m,
                                                     unsigned s, std::uint32_t nanos);

[[nodiscard]] td::UtcTime utc_now();

}  // namespace td::json
