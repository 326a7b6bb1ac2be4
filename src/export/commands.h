#pragma once
// The Markdown report and the findings CSV of a connection's last scan, or of the opened snapshot
// file under the nil id, written from the cache alone; the cache's lock is held until the file is.

#include <filesystem>

#include "commands/app_state.h"
#include "commands/command.h"
#include "json/result.h"
#include "json/uuid.h"

namespace td {

// Failures: "Run a scan first.", "write {path}: {e}"; the cache never changes.
[[nodiscard]] Status export_report(AppState& state, const Uuid& connection_id, const std::filesystem::path& path);
[[nodiscard]] Status export_findings_csv(AppState& state, const Uuid& connection_id,
                                         const std::filesystem::path& path);

// Table bodies: export_report and export_findings_csv {id, path} answer null.
[[nodiscard]] Answer export_report_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer export_findings_csv_command(AppState& state, const CommandArgs& args);

}  // namespace td
