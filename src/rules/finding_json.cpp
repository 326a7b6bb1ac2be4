#include "rules/finding_json.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace td {

namespace {

using json::Value;

std::string decimal(std::size_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// The framework's own record reader reports extra array values as "trailing characters"; a finding
// sent back by the page is told "fewer elements in array" instead, so these records read themselves.
template <class T>
struct ValueReader;

template <class M>
struct is_record_list : std::false_type {};
template <json::Record E>
struct is_record_list<std::vector<E>> : std::true_type {};

template <class M>
Result<M> member_from_value(const Value& v) {
  if constexpr (json::Record<M>) {
    return ValueReader<M>::any(v);
  } else if constexpr (json::detail::is_optional<M>::value) {
    using Inner = typename M::value_type;
    if (v.kind == Value::Kind::null) return M{};
    return M(TRY(member_from_value<Inner>(v)));
  } else if constexpr (is_record_list<M>::value) {
    if (v.kind != Value::Kind::array) return fail(json::invalid_type(v, "a sequence"));
    M out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) out.push_back(TRY(member_from_value<typename M::value_type>(item)));
    return out;
  } else {
    return json::from_value<M>(v);
  }
}

template <class T>
struct ValueReader {
  using Fields = std::remove_cvref_t<decltype(json::RecordDesc<T>::fields)>;
  static constexpr std::size_t N = std::tuple_size_v<Fields>;

  static std::string expected() { return "struct " + std::string(json::RecordDesc<T>::name); }

  template <std::size_t I>
  static constexpr const auto& field_at() {
    return std::get<I>(json::RecordDesc<T>::fields);
  }
  template <std::size_t I>
  using member_at = json::detail::member_t<decltype(std::get<I>(json::RecordDesc<T>::fields))>;

  static Result<T> any(const Value& v) {
    if (v.kind == Value::Kind::object) return object(v, std::make_index_sequence<N>{});
    if (v.kind == Value::Kind::array) return sequence(v, std::make_index_sequence<N>{});
    return fail(json::invalid_type(v, expected()));
  }

  static Result<T> seq(const Value& v) {
    if (v.kind != Value::Kind::array) return fail(json::invalid_type(v, expected()));
    return sequence(v, std::make_index_sequence<N>{});
  }

  template <std::size_t I>
  static Status read_into(const Value& v, T& out) {
    out.*(field_at<I>().member) = TRY(member_from_value<member_at<I>>(v));
    return {};
  }

  template <std::size_t... I>
  static Result<T> object(const Value& v, std::index_sequence<I...>) {
    T out{};
    std::array<bool, N> seen{};
    for (const auto& [key, member] : v.members) {
      std::size_t idx = N;
      (void)((field_at<I>().name == key ? (idx = I, true) : false) || ...);
      if (idx == N) continue;
      if (seen[idx]) return fail("duplicate field `" + key + "`");
      seen[idx] = true;
      Status st{};
      (void)((idx == I ? (st = read_into<I>(member, out), true) : false) || ...);
      TRY_STATUS(std::move(st));
    }
    std::string missing;
    (
        [&] {
          if (seen[I] || !missing.empty()) return;
          if constexpr (!json::detail::is_optional<member_at<I>>::value) {
            if (!field_at<I>().is_defaulted) missing = field_at<I>().name;
          }
        }(),
        ...);
    if (!missing.empty()) return fail("missing field `" + missing + "`");
    return out;
  }

  template <std::size_t... I>
  static Result<T> sequence(const Value& v, std::index_sequence<I...>) {
    T out{};
    const std::size_t count = v.items.size();
    Status st{};
    const auto step = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) -> Status {
      if (J >= count) {
        return fail("invalid length " + decimal(count) + ", expected " + expected() + " with " + decimal(N) +
                    " elements");
      }
      return read_into<J>(v.items[J], out);
    };
    (void)((st = step(std::integral_constant<std::size_t, I>{})).has_value() && ...);
    TRY_STATUS(std::move(st));
    if (count > N) return fail("invalid length " + decimal(count) + ", expected fewer elements in array");
    return out;
  }
};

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

Result<Finding> deserialize_finding_value(const Value& value) { return ValueReader<Finding>::any(value); }
Result<Finding> deserialize_finding_seq(const Value& value) { return ValueReader<Finding>::seq(value); }
Result<Evidence> deserialize_evidence_value(const Value& value) { return ValueReader<Evidence>::any(value); }
Result<Evidence> deserialize_evidence_seq(const Value& value) { return ValueReader<Evidence>::seq(value); }
Result<Remediation> deserialize_remediation_value(const Value& value) {
  return ValueReader<Remediation>::any(value);
}
Result<Remediation> deserialize_remediation_seq(const Value& value) { return ValueReader<Remediation>::seq(value); }

Result<Severity> deserialize_severity(std::string_view text) { return json::from_text<Severity>(text); }
Result<Severity> deserialize_severity(json::Reader& reader) { return json::read<Severity>(reader); }

}  // namespace td
