#include "export/commands.h"

#include <mutex>

#include "export/csv.h"
#include "export/report.h"
#include "platform/files.h"

namespace td {

Status export_report(AppState& state, const Uuid& connection_id, const std::filesystem::path& path) {
  const std::lock_guard scans(state.scans.mutex);
  auto it = state.scans.outcomes.find(connection_id);
  if (it == state.scans.outcomes.end()) return fail("Run a scan first.");
  const ScanOutcome& outcome = it->second;
  return platform::write_file(path, render_report(outcome.snapshot, outcome.result, outcome.issues));
}

Status export_findings_csv(AppState& state, const Uuid& connection_id, const std::filesystem::path& path) {
  const std::lock_guard scans(state.scans.mutex);
  auto it = state.scans.outcomes.find(connection_id);
  if (it == state.scans.outcomes.end()) return fail("Run a scan first.");
  return platform::write_file(path, render_findings_csv(it->second.result, it->second.issues));
}

}  // namespace td
