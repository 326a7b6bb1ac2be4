#pragma once
// Builders and look-ups for the indexing rule tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/finding.h"
#include "snapshot/records.h"
#include "support/findings.h"

namespace td::testing {

inline Snapshot snapshot_of(Engine engine, std::optional<double> window_hours = std::nullopt) {
  Snapshot s{.engine = engine};
  s.server.stats_window_hours = window_hours;
  return s;
}

// The driver's class, computed here so these tests need only this family.
inline int window_class(const Snapshot& s) {
  const auto& h = s.server.stats_window_hours;
  if (h && *h >= 168.0) return 2;
  if (h && *h >= 24.0) return 1;
  return 0;
}

inline std::vector<Finding> of_rule(const std::vector<Finding>& findings, std::string_view rule_id) {
  std::vector<Finding> found;
  for (const auto& f : findings) {
    if (f.rule_id == rule_id) found.push_back(f);
  }
  return found;
}

inline std::vector<std::string> evidence_labels(const Finding& f) {
  std::vector<std::string> labels;
  for (const auto& e : f.evidence) labels.push_back(e.label);
  return labels;
}

}  // namespace td::testing
