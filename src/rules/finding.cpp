/*
 * Provides the small steps from which rules assemble a finding, plus the display names of its
 * enums. A rule starts with new_finding or new_finding_owned_title, sets fields directly, and then
 * attaches evidence and a remediation through helpers that change their argument in place and
 * return it for chaining.
 */
#include <utility>

#include "rules/text.h"

namespace td {

Finding new_finding(std::string_view rule_id, std::string_view title) {
  // Copies the title, which suits literals; titles built at run time go to the other function and
  // are moved.
  return new_finding_owned_title(rule_id, std::string(title));
}

Finding new_finding_owned_title(std::string_view rule_id, std::string title) {
  Finding finding;
  finding.rule_id = std::string(rule_id);
  finding.title = std::move(title);
  return finding;
}

Finding& add_evidence(Finding& finding, std::string label, std::string value) {
  finding.evidence.push_back(Evidence{.label = std::move(label), .value = std::move(value)});
  return finding;
}

Finding& set_remediation(Finding& finding, Remediation remediation) {
  // Replaces any remediation set earlier, whereas evidence and caveats accumulate.
  finding.remediation = std::move(remediation);
  return finding;
}

Remediation& add_caveat(Remediation& remediation, std::string text) {
  remediation.caveats.push_back(std::move(text));
  return remediation;
}

std::string_view severity_display_name(Severity severity) {
  // Without a default case, compilers can warn when a new enumerator has no name here.
  switch (severity) {
    case Severity::critical: return "Critical";
    case Severity::high: return "High";
    case Severity::medium: return "Medium";
    case Severity::low: return "Low";
    case Severity::info: return "Info";
  }
  std::unreachable();
}

std::string_view category_display_name(Category category) {
  switch (category) {
    case Category::indexing: return "Indexing";
    case Category::query_design: return "Query design";
    case Category::maintenance: return "Maintenance";
    case Category::configuration: return "Configuration";
    case Category::schema: return "Schema";
    case Category::concurrency: return "Concurrency";
  }
  std::unreachable();
}

std::string_view confidence_display_name(Confidence confidence) {
  switch (confidence) {
    case Confidence::high: return "High";
    case Confidence::medium: return "Medium";
    case Confidence::low: return "Low";
  }
  std::unreachable();
}

}  // namespace td
