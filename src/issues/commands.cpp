#include "issues/commands.h"

#include <mutex>
#include <utility>

#include "issues/store.h"
#include "json/text.h"
#include "profiles/store.h"

namespace td {

Result<std::vector<IssueRecord>> set_issue_status(AppState& state, const Uuid& connection_id,
                                                  std::string_view issue_id, IssueStatus status) {
  const std::lock_guard files(state.issue_files);
  const platform::FolderLock other_processes = TRY(lock_issue_files(state.config_dir));
  std::vector<IssueRecord> issues = TRY(load_issues(state.config_dir, connection_id));
  TRY_STATUS(change_issue_status(issues, issue_id, status, json::utc_now()));
  TRY_STATUS(save_issues(state.config_dir, connection_id, issues));

  replace_cached_issues(state.scans, connection_id, issues);
  return issues;
}

Result<ScanOutcome> merge_scan_and_cache(AppState& state, const Uuid& connection_id, Snapshot snapshot,
                                         AnalysisResult result, const std::function<void()>& after_load) {
  const std::lock_guard files(state.issue_files);
  const platform::FolderLock other_processes = TRY(lock_issue_files(state.config_dir));
  std::vector<IssueRecord> issues = TRY(load_issues(state.config_dir, connection_id));
  if (after_load) after_load();
  merge_findings(issues, result.findings, snapshot.collected_at);
  // A delete that ran while the scan was collecting has already removed the file and the cache
  // entry; saving now would bring them back for a connection that no longer exists.
  TRY_STATUS(find_profile(state.config_dir, connection_id));
  TRY_STATUS(save_issues(state.config_dir, connection_id, issues));

  ScanOutcome outcome{.snapshot = std::move(snapshot), .result = std::move(result), .issues = std::move(issues)};
  store_outcome(state.scans, connection_id, outcome);
  return outcome;
}

void forget_connection_issues(AppState& state, const Uuid& connection_id) {
  const std::lock_guard files(state.issue_files);
  // Even without the lock the file goes; only a scan's save that raced it could bring it back.
  const auto other_processes = lock_issue_files(state.config_dir);
  delete_issues(state.config_dir, connection_id);
  remove_outcome(state.scans, connection_id);
}

Answer set_issue_status_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string issue_id = TRY(args.text("issueId"));
  const IssueStatus status = TRY(args.decode<IssueStatus>("status"));
  return answer_json(TRY(set_issue_status(state, id, issue_id, status)));
}

}  // namespace td
