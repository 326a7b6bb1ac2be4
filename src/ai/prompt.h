#pragma once
// What of a finding travels to a language model. Statement and query texts carry the user's real
// table and column names, so unless the user allowed SQL to be sent, every evidence value whose
// label contains "statement" or "query", in any case, is withheld. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

// Whether the value of an evidence item with this label is withheld.
[[nodiscard]] bool withholds_evidence(std::string_view label, bool include_sql);

// The one user message of an own-key explanation.
[[nodiscard]] std::string build_prompt(const Finding& finding, Engine engine, bool include_sql);

// The evidence for the maker's AI service: same labels and order, "(withheld)" for each withheld value.
[[nodiscard]] std::vector<Evidence> withhold_sql_evidence(const std::vector<Evidence>& evidence, bool include_sql);

}  // namespace td
