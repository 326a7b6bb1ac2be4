#include "snapshot_files/commands.h"

#include <utility>

#include "json/utf8.h"
#include "platform/files.h"
#include "rules/analyse.h"
#include "snapshot/file.h"

namespace td {

Status export_snapshot(AppState& state, const Uuid& id, const std::string& path) {
  // Encoded under the cache's lock, written after it is released, so no file holds up the cache.
  const std::string text = TRY(with_cached_outcome(
      state.scans, id, [&](const ScanOutcome& outcome) { return encode_snapshot_file(outcome.snapshot); }));
  return platform::write_file(path, text);
}

Result<ScanOutcome> analyse_snapshot_file(AppState& state, const std::string& path) {
  ScanOutcome outcome;
  {
    // Only a regular file of a size that can be held is read: a device or a FIFO would never end.
    const std::string bytes = TRY(platform::read_regular_file(path));
    if (!json::detail::is_utf8(bytes)) {
      return fail("read " + platform::display_path(path) + ": stream did not contain valid UTF-8");
    }
    outcome.snapshot = TRY(decode_snapshot_file(bytes));
  }  // the file's bytes go before the analysis needs memory of its own
  outcome.result = analyse_snapshot(outcome.snapshot);
  store_outcome(state.scans, Uuid{}, outcome);
  return outcome;
}

Answer export_snapshot_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string path = TRY(args.path("path"));
  TRY_STATUS(export_snapshot(state, id, path));
  return answer_null();
}

Answer analyse_snapshot_file_command(AppState& state, const CommandArgs& args) {
  const std::string path = TRY(args.path("path"));
  const ScanOutcome outcome = TRY(analyse_snapshot_file(state, path));
  std::string out;
  serialize_scan_outcome(out, outcome);
  return out;
}

}  // namespace td
