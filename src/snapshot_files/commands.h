#pragma once
// Snapshot files from the commands' side: writing the snapshot of a cached scan, and opening a file
// to analyse it again with no connection, cached under the nil id.

#include <string>

#include "commands/app_state.h"
#include "commands/command.h"
#include "json/result.h"
#include "json/uuid.h"

namespace td {

// Failures: "Run a scan first.", "encode snapshot: {e}", "write {path}: {e}".
[[nodiscard]] Status export_snapshot(AppState& state, const Uuid& id, const std::string& path);

// Failures: "read {path}: {e}", "this is not a snapshot file: {e}", the format-version text. On any
// failure the cache keeps what it had.
[[nodiscard]] Result<ScanOutcome> analyse_snapshot_file(AppState& state, const std::string& path);

// Table bodies: export_snapshot {id, path} answers null; analyse_snapshot_file {path} the outcome.
[[nodiscard]] Answer export_snapshot_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer analyse_snapshot_file_command(AppState& state, const CommandArgs& args);

}  // namespace td
