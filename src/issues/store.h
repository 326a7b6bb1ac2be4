#pragma once
// Each connection's tracked issues, in issues/{id}.json under the configuration folder: read afresh,
// changed in memory and written back whole by every operation.

#include <filesystem>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "json/result.h"
#include "json/time.h"
#include "json/uuid.h"
#include "platform/files.h"
#include "rules/finding.h"

namespace td {

// Built from the id's own hyphenated lower-case form, so no caller text ever reaches the path.
[[nodiscard]] std::filesystem::path issues_path(const std::filesystem::path& config_dir, const Uuid& connection_id);

// Empty when the file or its folder is missing. A file that is there but cannot be read or parsed
// is an error, never an empty list, so no save replaces it.
// Failures: "read {path}: {e}" (invalid UTF-8 included), "parse {path}: {e}".
[[nodiscard]] Result<std::vector<IssueRecord>> load_issues(const std::filesystem::path& config_dir,
                                                           const Uuid& connection_id);

// Replaces the file through "{id}.json.tmp"; whatever fails, the file keeps its previous content.
// Failures: "create {folder}: {e}", "write {tmp}: {e}", "replace {path}: {e}".
[[nodiscard]] Status save_issues(const std::filesystem::path& config_dir, const Uuid& connection_id,
                                 const std::vector<IssueRecord>& issues);

// Held from the load to the save of an issue file, across processes too (the lock of the issues
// folder), so no change answered as saved is lost to another process's save. Creates the folder;
// when it cannot be made no issue file can be written, and the lock is empty.
// Failure: "lock {folder}: {e}".
[[nodiscard]] Result<platform::FolderLock> lock_issue_files(const std::filesystem::path& config_dir);

// Removes the file; a missing file or any other failure is ignored.
void delete_issues(const std::filesystem::path& config_dir, const Uuid& connection_id);

// Folds one scan's findings, in analysis order, into the list, stamping changes with the scan's
// collection time: reported issues are refreshed (a fixed or cleared one reopens as come back),
// new ids are appended, and every issue the scan no longer reports clears.
void merge_findings(std::vector<IssueRecord>& issues, const std::vector<Finding>& findings, UtcTime t);

// The user's status change of the first issue with `issue_id`; on failure the list is untouched.
// Failures: "An issue is cleared by scanning again, not by marking it.",
// "That issue is not in this connection's list. Scan again.", "That issue has already cleared."
[[nodiscard]] Status change_issue_status(std::vector<IssueRecord>& issues, std::string_view issue_id,
                                         IssueStatus status, UtcTime now);

}  // namespace td
