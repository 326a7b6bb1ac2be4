/*
 * Defines the plain value types that rules fill in and the analysis returns: a result owns its
 * findings, and each finding owns its evidence and at most one remediation. Members have defaults,
 * so a rule sets only what it knows.
 */
#pragma once
// Findings and the analysis result. Field order is the JSON key order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace td {

// Declared from most to least severe, so a smaller value is more serious; Risk below runs the
// other way.
enum class Severity { critical, high, medium, low, info };
enum class Category { indexing, query_design, maintenance, configuration, schema, concurrency };
enum class Confidence { high, medium, low };
enum class Risk { low, medium, high };

struct Evidence {
  std::string label{};
  std::string value{};
  bool operator==(const Evidence&) const = default;
};

// Rules build this with designated initialisers, which must follow declaration order, so
// reordering members breaks them.
struct Remediation {
  std::string sql{};
  // Unset means that no rollback is offered.
  std::optional<std::string> rollback_sql{};
  Risk risk = Risk::low;
  bool can_apply = false;
  std::vector<std::string> caveats{};
  bool operator==(const Remediation&) const = default;
};

struct Finding {
  std::string id{};
  std::string rule_id{};
  Severity severity = Severity::medium;
  Category category = Category::indexing;
  Confidence confidence = Confidence::medium;
  std::string title{};
  std::optional<std::string> object{};
  std::string summary{};
  std::string explanation{};
  std::vector<Evidence> evidence{};
  std::optional<Remediation> remediation{};
  // Set by each rule in its own unit, such as seconds or a fixed number.
  double weight = 0.0;
  // Compares every member, so a NaN weight makes a finding unequal to itself.
  bool operator==(const Finding&) const = default;
};

struct AnalysisSummary {
  std::uint64_t critical = 0;
  std::uint64_t high = 0;
  std::uint64_t medium = 0;
  std::uint64_t low = 0;
  std::uint64_t info = 0;
  bool operator==(const AnalysisSummary&) const = default;
};

struct AnalysisResult {
  std::vector<Finding> findings{};
  AnalysisSummary summary{};
  bool operator==(const AnalysisResult&) const = default;
};

// The names the page, the report and the CSV show.
[[nodiscard]] std::string_view severity_display_name(Severity severity);
[[nodiscard]] std::string_view category_display_name(Category category);
[[nodiscard]] std::string_view confidence_display_name(Confidence confidence);

}  // namespace td
