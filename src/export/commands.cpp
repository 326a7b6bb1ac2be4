#include "export/commands.h"

#include "export/csv.h"
#include "export/report.h"
#include "platform/files.h"

namespace td {

// Rendered under the cache's lock, written after it is released: a slow or stuck file must not hold
// up a scan, a status change or another export.
Status export_report(AppState& state, const Uuid& connection_id, const std::filesystem::path& path) {
  const std::string text =
      TRY(with_cached_outcome(state.scans, connection_id, [&](const ScanOutcome& outcome) -> Result<std::string> {
        return render_report(outcome.snapshot, outcome.result, outcome.issues);
      }));
  return platform::write_file(path, text);
}

Status export_findings_csv(AppState& state, const Uuid& connection_id, const std::filesystem::path& path) {
  const std::string text =
      TRY(with_cached_outcome(state.scans, connection_id, [&](const ScanOutcome& outcome) -> Result<std::string> {
        return render_findings_csv(outcome.result, outcome.issues);
      }));
  return platform::write_file(path, text);
}

Answer export_report_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string path = TRY(args.path("path"));
  TRY_STATUS(export_report(state, id, path));
  return answer_null();
}

Answer export_findings_csv_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string path = TRY(args.path("path"));
  TRY_STATUS(export_findings_csv(state, id, path));
  return answer_null();
}

}  // namespace td
