#pragma once
// The commands that read and write a connection's issue file, and the scan's last step. All of
// them hold the state's issue-file lock from loading the list to patching the cache, so a status
// change and a scan of the same connection never overwrite each other, no issue file outlives its
// connection, and the cached list always equals the file.

#include <functional>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "commands/command.h"
#include "json/result.h"
#include "json/uuid.h"

namespace td {

// The user's status change: load, change, save, then the cached outcome's list (when there is one).
// Failures: the store's texts and those of change_issue_status; the cache changes only after a save.
[[nodiscard]] Result<std::vector<IssueRecord>> set_issue_status(AppState& state, const Uuid& connection_id,
                                                                std::string_view issue_id, IssueStatus status);

// A finished scan's findings folded into the connection's issues, saved and cached with the
// snapshot and result; answers the outcome as cached. When the profile has gone by the time the
// list is merged, nothing is saved or cached: "That connection no longer exists.". Any failure
// leaves the file and the cache as they were. No database work belongs under this lock;
// `after_load` runs inside it once the list is loaded, where tests put a competing command.
[[nodiscard]] Result<ScanOutcome> merge_scan_and_cache(AppState& state, const Uuid& connection_id,
                                                       Snapshot snapshot, AnalysisResult result,
                                                       const std::function<void()>& after_load = {});

// A deleted connection's issue file and cached outcome, removed together under the lock; never fails.
void forget_connection_issues(AppState& state, const Uuid& connection_id);

// Table body: set_issue_status {id, issueId, status} answers the connection's whole list.
[[nodiscard]] Answer set_issue_status_command(AppState& state, const CommandArgs& args);

}  // namespace td
