#pragma once
// JSON forms of IssueRecord: indented inside a connection's issue file, compact in command answers.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "json/record.h"
#include "json/result.h"
#include "rules/finding_json.h"

template <>
struct td::json::EnumDesc<td::IssueStatus> {
  static constexpr std::array<std::string_view, 4> names{"open", "fixed", "cleared", "ignored"};
};

// Files written before came_back existed still read: it defaults to false.
template <>
struct td::json::RecordDesc<td::IssueRecord> {
  using I = td::IssueRecord;
  static constexpr std::string_view name = "IssueRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &I::id), field("rule_id", &I::rule_id), field("title", &I::title), field("object", &I::object),
      field("severity", &I::severity), field("status", &I::status), field("first_seen", &I::first_seen),
      field("last_seen", &I::last_seen), field("status_changed_at", &I::status_changed_at),
      defaulted("came_back", &I::came_back));
};

namespace td {

[[nodiscard]] inline std::string serialize_issue_records(const std::vector<IssueRecord>& issues) {
  return json::to_compact(issues);
}

// The whole text of an issue file: an indented array, "[]" when empty, no trailing line feed.
[[nodiscard]] inline std::string serialize_issue_records_pretty(const std::vector<IssueRecord>& issues) {
  return json::to_pretty(issues);
}

[[nodiscard]] inline Result<std::vector<IssueRecord>> deserialize_issue_records(std::string_view text) {
  return json::from_text<std::vector<IssueRecord>>(text);
}

// "To do", "Marked fixed", "Cleared", "Ignored".
[[nodiscard]] inline std::string_view issue_status_label(IssueStatus status) {
  switch (status) {
    case IssueStatus::open: return "To do";
    case IssueStatus::fixed: return "Marked fixed";
    case IssueStatus::cleared: return "Cleared";
    case IssueStatus::ignored: return "Ignored";
  }
  std::unreachable();
}

}  // namespace td
