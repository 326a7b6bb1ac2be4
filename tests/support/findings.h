#pragma once
// Look-ups and comparisons on findings, shared by the rule tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/finding.h"

namespace td::testing {

inline std::optional<std::string> evidence_of(const Finding& f, std::string_view label) {
  for (const Evidence& e : f.evidence) {
    if (e.label == label) return e.value;
  }
  return std::nullopt;
}

// Field by field, so a failing text shows which field differs.
inline void expect_same_finding(const Finding& actual, const Finding& expected) {
  EXPECT_EQ(actual.id, expected.id);
  EXPECT_EQ(actual.rule_id, expected.rule_id);
  EXPECT_EQ(actual.severity, expected.severity);
  EXPECT_EQ(actual.category, expected.category);
  EXPECT_EQ(actual.confidence, expected.confidence);
  EXPECT_EQ(actual.title, expected.title);
  EXPECT_EQ(actual.object, expected.object);
  EXPECT_EQ(actual.summary, expected.summary);
  EXPECT_EQ(actual.explanation, expected.explanation);
  ASSERT_EQ(actual.evidence.size(), expected.evidence.size());
  for (std::size_t i = 0; i < expected.evidence.size(); ++i) {
    SCOPED_TRACE("evidence " + std::to_string(i));
    EXPECT_EQ(actual.evidence[i].label, expected.evidence[i].label);
    EXPECT_EQ(actual.evidence[i].value, expected.evidence[i].value);
  }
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

// Every line that is meant to be a comment must still start with "--": a name that
// carried a line break into one would leave live SQL behind.
inline void expect_comment_lines(std::string_view sql, std::size_t live_lines_at_end = 0) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = sql.find_first_of("\r\n", start);
    lines.push_back(sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ASSERT_GE(lines.size(), live_lines_at_end);
  for (std::size_t i = 0; i + live_lines_at_end < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("--")) << "line " << i << ": " << lines[i];
  }
}

}  // namespace td::testing
