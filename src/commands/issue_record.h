#pragma once
// One finding of one connection, tracked from scan to scan under the finding's id, with its two JSON
// forms: compact in command answers, indented in the connection's issue file.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "json/result.h"
#include "json/time.h"
#include "json/value.h"
#include "json/writer.h"
#include "rules/finding.h"
#include "rules/finding_json.h"

namespace td {

enum class IssueStatus { open, fixed, cleared, ignored };

struct IssueRecord {
  std::string id{};
  std::string rule_id{};
  std::string title{};
  std::optional<std::string> object{};
  Severity severity = Severity::info;
  IssueStatus status = IssueStatus::open;
  UtcTime first_seen{};
  UtcTime last_seen{};
  UtcTime status_changed_at{};
  bool came_back = false;
  bool operator==(const IssueRecord&) const = default;
};

}  // namespace td

template <>
struct td::json::EnumDesc<td::IssueStatus> {
  static constexpr std::array<std::string_view, 4> names{"open", "fixed", "cleared", "ignored"};
};

// `came_back` came later than the other members, so older files may lack it, in either form.
template <>
struct td::json::RecordDesc<td::IssueRecord> {
  using R = td::IssueRecord;
  static constexpr std::string_view name = "IssueRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("rule_id", &R::rule_id), field("title", &R::title), field("object", &R::object),
      field("severity", &R::severity), field("status", &R::status), field("first_seen", &R::first_seen),
      field("last_seen", &R::last_seen), field("status_changed_at", &R::status_changed_at),
      defaulted("came_back", &R::came_back));
};

namespace td {

// "To do", "Marked fixed", "Cleared", "Ignored": how the report, the CSV and the page show a status.
[[nodiscard]] std::string_view issue_status_label(IssueStatus status);

void serialize_issue_status(std::string& out, IssueStatus status);
// A status argument: the word as a string or as {"word": null}; the reader's text, no position.
[[nodiscard]] Result<IssueStatus> deserialize_issue_status_value(const json::Value& value);

void serialize_issue_record(std::string& out, const IssueRecord& record);
void serialize_issue_record_pretty(json::PrettyWriter& w, const IssueRecord& record);
// A compact JSON array, as command answers carry a list.
void serialize_issue_records(std::string& out, const std::vector<IssueRecord>& records);
// The whole text of an issue file: an indented array, "[]" when empty, no trailing line feed.
[[nodiscard]] std::string serialize_issue_records_pretty(const std::vector<IssueRecord>& records);

// One JSON array of records followed only by whitespace; the reader's text with line and column.
[[nodiscard]] Result<std::vector<IssueRecord>> deserialize_issue_records(std::string_view text);

}  // namespace td
