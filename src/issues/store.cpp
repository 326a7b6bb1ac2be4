/*
 * Keeps each connection's issue list in a JSON file of its own and holds the rules by which issues
 * change state. The two halves are separate: loading, saving, locking and deleting touch the disk,
 * while merge_findings and change_issue_status work only on a list in memory. A caller takes the
 * lock, loads, changes the list and saves it, in that order. Scans alone move issues to cleared.
 */
#include "issues/store.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "commands/issue_record.h"
#include "json/utf8.h"
#include "platform/files.h"
#include "profiles/uuid_text.h"

namespace td {

std::filesystem::path issues_path(const std::filesystem::path& config_dir, const Uuid& connection_id) {
  return config_dir / "issues" / (format_uuid(connection_id) + ".json");
}

Result<std::vector<IssueRecord>> load_issues(const std::filesystem::path& config_dir, const Uuid& connection_id) {
  const auto path = issues_path(config_dir, connection_id);
  auto text = TRY(platform::read_store_file(path));
  if (!text) return std::vector<IssueRecord>{};
  if (!json::detail::is_utf8(*text)) return fail("read " + platform::display_path(path) + ": stream did not contain valid UTF-8");
  return TRY_CTX(deserialize_issue_records(*text), "parse " + platform::display_path(path));
}

Status save_issues(const std::filesystem::path& config_dir, const Uuid& connection_id,
                   const std::vector<IssueRecord>& issues) {
  const auto path = issues_path(config_dir, connection_id);
  // Made on every save, since the folder does not exist before the first one.
  TRY_STATUS(platform::create_private_dirs(path.parent_path()));
  return platform::replace_file(path, serialize_issue_records_pretty(issues));
}

Result<platform::FolderLock> lock_issue_files(const std::filesystem::path& config_dir) {
  const auto folder = config_dir / "issues";
  // Not reported here: save_issues tries to create the same folder and returns the error.
  if (!platform::create_private_dirs(folder)) return platform::FolderLock{};
  return platform::lock_folder(folder);
}

void delete_issues(const std::filesystem::path& config_dir, const Uuid& connection_id) {
  (void)::unlink(issues_path(config_dir, connection_id).c_str());
}

void merge_findings(std::vector<IssueRecord>& issues, const std::vector<Finding>& findings, UtcTime t) {
  // Position of the first record of each id: a hand-edited file may repeat one, and the first wins.
  std::unordered_map<std::string, std::size_t> first_of;
  // The keys are copies of the ids, not views, because push_back below may move the records and
  // their strings.
  first_of.reserve(issues.size() + findings.size());
  for (std::size_t i = 0; i < issues.size(); ++i) first_of.try_emplace(issues[i].id, i);

  // Views suffice here: they point into `findings`, which does not change during the call.
  std::unordered_set<std::string_view> reported;
  reported.reserve(findings.size());
  for (const Finding& finding : findings) {
    reported.insert(finding.id);
    // issues.size() is the index a new record is about to get: with 3 issues, a new id maps to 3
    // and push_back fills issues[3]. A second finding with the same id in this scan then refreshes
    // that record instead of adding another.
    auto [it, is_new] = first_of.try_emplace(finding.id, issues.size());
    if (is_new) {
      issues.push_back({.id = finding.id,
                        .rule_id = finding.rule_id,
                        .title = finding.title,
                        .object = finding.object,
                        .severity = finding.severity,
                        .status = IssueStatus::open,
                        .first_seen = t,
                        .last_seen = t,
                        .status_changed_at = t,
                        .came_back = false});
      continue;
    }
    IssueRecord& issue = issues[it->second];
    issue.title = finding.title;
    issue.object = finding.object;
    issue.severity = finding.severity;
    issue.last_seen = t;
    // Open and ignored issues keep their status and its date; an ignored one stays ignored however
    // often it is reported.
    if (issue.status == IssueStatus::fixed || issue.status == IssueStatus::cleared) {
      issue.status = IssueStatus::open;
      issue.came_back = true;
      issue.status_changed_at = t;
    }
  }

  for (IssueRecord& issue : issues) {
    // Skipping cleared records keeps the date on which they first cleared. Every other status
    // clears when unreported, ignored included.
    if (issue.status == IssueStatus::cleared || reported.contains(issue.id)) continue;
    issue.status = IssueStatus::cleared;
    issue.came_back = false;
    issue.status_changed_at = t;
  }
}

Status change_issue_status(std::vector<IssueRecord>& issues, std::string_view issue_id, IssueStatus status,
                           UtcTime now) {
  // All three refusals come before the first write, which is what leaves the list untouched on
  // failure.
  if (status == IssueStatus::cleared) return fail("An issue is cleared by scanning again, not by marking it.");
  auto it = std::ranges::find(issues, issue_id, &IssueRecord::id);
  if (it == issues.end()) return fail("That issue is not in this connection's list. Scan again.");
  if (it->status == IssueStatus::cleared) return fail("That issue has already cleared.");
  it->status = status;
  // A choice by the user ends the come-back mark, even when the new status equals the old one.
  it->came_back = false;
  it->status_changed_at = now;
  return {};
}

}  // namespace td
