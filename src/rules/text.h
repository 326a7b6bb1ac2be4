#pragma once
// Text helpers shared by the rule families. None depends on the C locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/ascii.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

// SQL Server: [name] with "]" doubled; PostgreSQL: "name" with '"' doubled.
[[nodiscard]] std::string quote_ident(Engine engine, std::string_view name);

// Collapses Unicode white space, then cuts to `limit` characters ending in "…".
[[nodiscard]] std::string truncate_text(std::string_view text, std::uint64_t limit);

// 12.34 ms, 850 ms, 2.5 s, 3.0 min, 1.2 h.
[[nodiscard]] std::string format_duration(double ms);

// Sizes as the indexing rules print them.
[[nodiscard]] std::string format_bytes(std::int64_t bytes);

// Fixed-point with exactly `decimals` digits, ties to even on the exact binary value; "NaN", "inf", "-inf".
[[nodiscard]] std::string format_fixed(double value, int decimals);

// Splits at runs of Unicode White_Space and joins the pieces with one ASCII space.
[[nodiscard]] std::string collapse_white_space(std::string_view text);

// `text` without the Unicode White_Space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Number of Unicode scalar values (invalid bytes count one each).
[[nodiscard]] std::size_t count_chars(std::string_view text);

// Finding builders with the defaults of the finding record.
[[nodiscard]] Finding new_finding(std::string_view rule_id, std::string_view title);
[[nodiscard]] Finding new_finding_owned_title(std::string_view rule_id, std::string title);
Finding& add_evidence(Finding& finding, std::string label, std::string value);
Finding& set_remediation(Finding& finding, Remediation remediation);
Remediation& add_caveat(Remediation& remediation, std::string text);

}  // namespace td
