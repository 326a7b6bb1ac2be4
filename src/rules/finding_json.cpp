/*
 * Converts findings, their parts and the analysis result to JSON, and turns JSON back into
 * findings, evidence, remediations and severities. Every function forwards to a json template
 * picked by its type. The member lists and enum words come from the descriptors in the header, so
 * a field or a word is changed there and not here. Nothing is kept between calls, and a failed
 * read comes back in the Result.
 */
#include "rules/finding_json.h"


namespace td {

namespace {

using json::Value;

// The `_seq` readers take only the array form.
template <class T>
[[nodiscard]] Result<T> from_array(const Value& v) {
  // from_value would take an object as well, so the kind has to be tested before the call; without
  // this line the _seq readers would accept whatever the _value readers do. The error is built
  // from the codec's own expected() text, so it fits the type being read.
  if (v.kind != Value::Kind::array) return fail(json::invalid_type(v, json::Codec<T>::expected()));
  return json::from_value<T>(v);
}

}  // namespace

void serialize_finding(std::string& out, const Finding& finding) { json::write_compact(out, finding); }
void serialize_evidence(std::string& out, const Evidence& evidence) { json::write_compact(out, evidence); }
void serialize_remediation(std::string& out, const Remediation& remediation) {
  json::write_compact(out, remediation);
}
void serialize_analysis_result(std::string& out, const AnalysisResult& result) { json::write_compact(out, result); }
void serialize_analysis_summary(std::string& out, const AnalysisSummary& summary) {
  json::write_compact(out, summary);
}
void serialize_severity(std::string& out, Severity severity) { json::write_compact(out, severity); }
void serialize_severity_pretty(json::PrettyWriter& w, Severity severity) { json::write_pretty(w, severity); }
void serialize_category(std::string& out, Category category) { json::write_compact(out, category); }
void serialize_confidence(std::string& out, Confidence confidence) { json::write_compact(out, confidence); }
void serialize_risk(std::string& out, Risk risk) { json::write_compact(out, risk); }

Result<Finding> deserialize_finding_value(const Value& value) { return json::from_value<Finding>(value); }
Result<Finding> deserialize_finding_seq(const Value& value) { return from_array<Finding>(value); }
Result<Evidence> deserialize_evidence_value(const Value& value) { return json::from_value<Evidence>(value); }
Result<Evidence> deserialize_evidence_seq(const Value& value) { return from_array<Evidence>(value); }
Result<Remediation> deserialize_remediation_value(const Value& value) { return json::from_value<Remediation>(value); }
Result<Remediation> deserialize_remediation_seq(const Value& value) { return from_array<Remediation>(value); }

Result<Severity> deserialize_severity(std::string_view text) { return json::from_text<Severity>(text); }
Result<Severity> deserialize_severity(json::Reader& reader) { return json::read<Severity>(reader); }

}  // namespace td
