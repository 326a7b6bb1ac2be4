#pragma once
// Pieces of the query-design family that are worth testing on their own.
// The family's entry, check_query_rules, is declared in rules/analyse.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// The function names (without "(") whose call pattern occurs in a lower-cased
// WHERE clause, in a fixed order, each at most once.
[[nodiscard]] std::vector<std::string_view> collect_wrapping_functions(std::string_view where_clause);

// "Table.Column" from a plan's conversion expression, taken from its last two
// bracketed names before the first "="; none when it names fewer than two.
[[nodiscard]] std::optional<std::string> conversion_key(std::string_view expression);

}  // namespace td
