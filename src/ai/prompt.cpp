#include "ai/prompt.h"

#include <string>
#include <string_view>

#include "json/ascii.h"

namespace td {
namespace {

constexpr std::string_view CLOSING_REQUEST =
    "\nExplain what is happening here to the developer who owns this database, and say what you would do about "
    "it. If the suggested fix looks wrong for this case, say so and say why.";

}  // namespace

// Case does not matter: the rules label statement texts "Blocked statement", "Last statement" and
// "Affected statement 2" as well as "Statement", and every one of them holds real SQL.
bool withholds_evidence(std::string_view label, bool include_sql) {
  if (include_sql) return false;
  const std::string lowered = ascii_lower(label);
  return lowered.find("statement") != std::string::npos || lowered.find("query") != std::string::npos;
}

std::string build_prompt(const Finding& finding, Engine engine, bool include_sql) {
  std::string out;
  out += "Engine: ";
  out += engine_display_name(engine);
  out += "\nRule: ";
  out += finding.rule_id;
  out += "\nFinding: ";
  out += finding.title;
  out += '\n';
  if (finding.object) {
    out += "Object: ";
    out += *finding.object;
    out += '\n';
  }
  out += "Summary: ";
  out += finding.summary;
  out += "\n\nMeasurements:\n";
  for (const Evidence& e : finding.evidence) {
    // One fixed line whatever the label, so not even the kind of withheld text shows.
    if (withholds_evidence(e.label, include_sql)) {
      out += "- Statement: (withheld)\n";
      continue;
    }
    out += "- ";
    out += e.label;
    out += ": ";
    out += e.value;
    out += '\n';
  }
  if (finding.remediation) {
    out += "\nThe tool's suggested fix:\n";
    out += finding.remediation->sql;
    out += '\n';
  }
  out += CLOSING_REQUEST;
  return out;
}

std::vector<Evidence> withhold_sql_evidence(const std::vector<Evidence>& evidence, bool include_sql) {
  std::vector<Evidence> out;
  out.reserve(evidence.size());
  for (const Evidence& e : evidence) {
    out.push_back(Evidence{.label = e.label, .value = withholds_evidence(e.label, include_sql) ? "(withheld)" : e.value});
  }
  return out;
}

}  // namespace td
