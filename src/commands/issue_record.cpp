/*
 * Turns issue records and their statuses into JSON and back by handing each one to the json
 * templates, which take words and member names from the EnumDesc and RecordDesc specialisations in
 * the header. Only the label shown to people is spelled out here, so it can change without
 * touching what issue files hold.
 */
#include "commands/issue_record.h"

#include <utility>

namespace td {

std::string_view issue_status_label(IssueStatus status) {
  switch (status) {
    case IssueStatus::open:
      return "To do";
    case IssueStatus::fixed:
      return "Marked fixed";
    case IssueStatus::cleared:
      return "Cleared";
    case IssueStatus::ignored:
      return "Ignored";
  }
  // Reached only by a value outside the enum, which is undefined behaviour. A new status therefore
  // needs its case above as well as its word in EnumDesc.
  std::unreachable();
}

void serialize_issue_status(std::string& out, IssueStatus status) { json::write_compact(out, status); }

Result<IssueStatus> deserialize_issue_status_value(const json::Value& value) {
  return json::from_value<IssueStatus>(value);
}

void serialize_issue_record(std::string& out, const IssueRecord& record) { json::write_compact(out, record); }

void serialize_issue_record_pretty(json::PrettyWriter& w, const IssueRecord& record) { json::write_pretty(w, record); }

void serialize_issue_records(std::string& out, const std::vector<IssueRecord>& records) {
  json::write_compact(out, records);
}

std::string serialize_issue_records_pretty(const std::vector<IssueRecord>& records) { return json::to_pretty(records); }

Result<std::vector<IssueRecord>> deserialize_issue_records(std::string_view text) {
  return json::from_text<std::vector<IssueRecord>>(text);
}

}  // namespace td
