#include "scans/commands.h"

#include <utility>

#include "engine/connection.h"
#include "issues/commands.h"
#include "profiles/store.h"
#include "rules/analyse.h"
#include "snapshot/records.h"

namespace td {
namespace {

// The open connection goes with the collected snapshot: a scan keeps it, idle, until it has stored
// its outcome, and closes it by dropping it.
struct Collected {
  EngineConnection connection;
  Snapshot snapshot{};
};

[[nodiscard]] Result<Collected> connect_and_collect(AppState& state, const Uuid& id, const EngineAccess& access) {
  const ConnectionProfile profile = TRY(find_profile(state.config_dir, id));
  const std::string password = TRY(saved_password(access, id));
  EngineConnection connection = TRY(connect_with(access, profile, password));
  Snapshot snapshot = TRY(collect_snapshot(connection));
  return Collected{.connection = std::move(connection), .snapshot = std::move(snapshot)};
}

}  // namespace

Result<std::string> test_connection(AppState& state, const Uuid& id, const EngineAccess& access) {
  const Collected collected = TRY(connect_and_collect(state, id, access));
  return "Connected to " + std::string(engine_display_name(collected.snapshot.engine)) + " \u2014 " +
         collected.snapshot.server.version;
}

Result<ScanOutcome> run_scan(AppState& state, const Uuid& id, const EngineAccess& access) {
  Collected collected = TRY(connect_and_collect(state, id, access));
  AnalysisResult result = analyse_snapshot(collected.snapshot);
  // The connection is still open here and closes when `collected` goes, after the outcome is stored.
  return merge_scan_and_cache(state, id, std::move(collected.snapshot), std::move(result));
}

Answer test_connection_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  return answer_text(TRY(test_connection(state, id)));
}

Answer run_scan_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const ScanOutcome outcome = TRY(run_scan(state, id));
  std::string out;
  serialize_scan_outcome(out, outcome);
  return out;
}

}  // namespace td
