#pragma once
// JSON forms of findings and the analysis result. Findings are written compact only; they are read
// back from an already parsed value (a command argument), never from a file.

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "json/reader.h"
#include "json/record.h"
#include "json/result.h"
#include "json/value.h"
#include "json/writer.h"
#include "rules/finding.h"

template <>
struct td::json::EnumDesc<td::Severity> {
  static constexpr std::array<std::string_view, 5> names{"critical", "high", "medium", "low", "info"};
};
template <>
struct td::json::EnumDesc<td::Category> {
  static constexpr std::array<std::string_view, 6> names{"indexing",      "query_design", "maintenance",
                                                         "configuration", "schema",       "concurrency"};
};
template <>
struct td::json::EnumDesc<td::Confidence> {
  static constexpr std::array<std::string_view, 3> names{"high", "medium", "low"};
};
template <>
struct td::json::EnumDesc<td::Risk> {
  static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};

template <>
struct td::json::RecordDesc<td::Evidence> {
  static constexpr std::string_view name = "Evidence";
  static constexpr auto fields =
      std::make_tuple(td::json::field("label", &td::Evidence::label), td::json::field("value", &td::Evidence::value));
};

template <>
struct td::json::RecordDesc<td::Remediation> {
  static constexpr std::string_view name = "Remediation";
  static constexpr auto fields = std::make_tuple(
      td::json::field("sql", &td::Remediation::sql), td::json::field("rollback_sql", &td::Remediation::rollback_sql),
      td::json::field("risk", &td::Remediation::risk), td::json::field("can_apply", &td::Remediation::can_apply),
      td::json::field("caveats", &td::Remediation::caveats));
};

template <>
struct td::json::RecordDesc<td::Finding> {
  static constexpr std::string_view name = "Finding";
  static constexpr auto fields = std::make_tuple(
      td::json::defaulted_in_object("id", &td::Finding::id), td::json::field("rule_id", &td::Finding::rule_id),
      td::json::field("severity", &td::Finding::severity), td::json::field("category", &td::Finding::category),
      td::json::field("confidence", &td::Finding::confidence), td::json::field("title", &td::Finding::title),
      td::json::field("object", &td::Finding::object), td::json::field("summary", &td::Finding::summary),
      td::json::field("explanation", &td::Finding::explanation),
      td::json::field("evidence", &td::Finding::evidence),
      td::json::field("remediation", &td::Finding::remediation), td::json::field("weight", &td::Finding::weight));
};

template <>
struct td::json::RecordDesc<td::AnalysisSummary> {
  static constexpr std::string_view name = "AnalysisSummary";
  static constexpr auto fields = std::make_tuple(
      td::json::field("critical", &td::AnalysisSummary::critical), td::json::field("high", &td::AnalysisSummary::high),
      td::json::field("medium", &td::AnalysisSummary::medium), td::json::field("low", &td::AnalysisSummary::low),
      td::json::field("info", &td::AnalysisSummary::info));
};

template <>
struct td::json::RecordDesc<td::AnalysisResult> {
  static constexpr std::string_view name = "AnalysisResult";
  static constexpr auto fields = std::make_tuple(td::json::field("findings", &td::AnalysisResult::findings),
                                                 td::json::field("summary", &td::AnalysisResult::summary));
};

namespace td {

// Compact writers; each appends to `out`.
void serialize_finding(std::string& out, const Finding& finding);
void serialize_evidence(std::string& out, const Evidence& evidence);
void serialize_remediation(std::string& out, const Remediation& remediation);
void serialize_analysis_result(std::string& out, const AnalysisResult& result);
void serialize_analysis_summary(std::string& out, const AnalysisSummary& summary);
void serialize_severity(std::string& out, Severity severity);
void serialize_severity_pretty(json::PrettyWriter& w, Severity severity);
void serialize_category(std::string& out, Category category);
void serialize_confidence(std::string& out, Confidence confidence);
void serialize_risk(std::string& out, Risk risk);

// Readers from a parsed value. The _value readers take the object or the array form; the _seq
// readers only the array form. Texts carry no position, since the value has none.
[[nodiscard]] Result<Finding> deserialize_finding_value(const json::Value& value);
[[nodiscard]] Result<Finding> deserialize_finding_seq(const json::Value& value);
[[nodiscard]] Result<Evidence> deserialize_evidence_value(const json::Value& value);
[[nodiscard]] Result<Evidence> deserialize_evidence_seq(const json::Value& value);
[[nodiscard]] Result<Remediation> deserialize_remediation_value(const json::Value& value);
[[nodiscard]] Result<Remediation> deserialize_remediation_seq(const json::Value& value);

// A Severity as an issue file holds it: the word as a string or as {"word": null}. The text form
// reads the whole text; the Reader form one value, with the reader's position in its errors.
[[nodiscard]] Result<Severity> deserialize_severity(std::string_view text);
[[nodiscard]] Result<Severity> deserialize_severity(json::Reader& reader);

}  // namespace td
