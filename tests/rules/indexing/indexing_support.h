#pragma once
// Builders and look-ups for the indexing rule tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/finding.h"
#include "snapshot/records.h"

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

inline std::optional<std::string> evidence_value(const Finding& f, std::string_view label) {
  for (const auto& e : f.evidence) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

inline std::vector<std::string> evidence_labels(const Finding& f) {
  std::vector<std::string> labels;
  for (const auto& e : f.evidence) labels.push_back(e.label);
  return labels;
}

// Field by field, so a failure names the field that differs.
inline void expect_finding(const Finding& actual, const Finding& expected) {
  EXPECT_EQ(actual.id, expected.id);
  EXPECT_EQ(actual.rule_id, expected.rule_id);
  EXPECT_EQ(actual.severity, expected.severity);
  EXPECT_EQ(actual.category, expected.category);
  EXPECT_EQ(actual.confidence, expected.confidence);
  EXPECT_EQ(actual.title, expected.title);
  EXPECT_EQ(actual.object, expected.object);
  EXPECT_EQ(actual.summary, expected.summary);
  EXPECT_EQ(actual.explanation, expected.explanation);
  EXPECT_EQ(actual.evidence, expected.evidence);
  ASSERT_EQ(actual.remediation.has_value(), expected.remediation.has_value());
  if (expected.remediation) {
    EXPECT_EQ(actual.remediation->sql, expected.remediation->sql);
    EXPECT_EQ(actual.remediation->rollback_sql, expected.remediation->rollback_sql);
    EXPECT_EQ(actual.remediation->risk, expected.remediation->risk);
    EXPECT_EQ(actual.remediation->can_apply, expected.remediation->can_apply);
    EXPECT_EQ(actual.remediation->caveats, expected.remediation->caveats);
  }
  EXPECT_EQ(actual.weight, expected.weight);
}

// Each line of a comment-only fix must still begin with "--".
inline void expect_all_comment_lines(std::string_view sql) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = sql.find_first_of("\r\n", start);
    const auto line = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    EXPECT_TRUE(line.starts_with("--")) << "live line: " << line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

}  // namespace td::testing
