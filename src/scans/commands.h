#pragma once
// From a saved profile to a live database and back: the connection test, and the scan that reads a
// snapshot, analyses it, folds its findings into the connection's issues and caches the outcome.

#include <string>

#include "commands/app_state.h"
#include "commands/command.h"
#include "engine/apply.h"
#include "json/result.h"
#include "json/uuid.h"

namespace td {

// Connects and collects a whole snapshot, as a scan does, then answers "Connected to {engine} —
// {version}". Touches neither the issue file nor the cache.
// Failures: find_profile's, "No password is saved for this connection.", the keychain's, and
// connect's and collect_snapshot's texts unchanged.
[[nodiscard]] Result<std::string> test_connection(AppState& state, const Uuid& id,
                                                  const EngineAccess& access = {});

// The whole scan. The issue file and the cached outcome change together at the end, or not at all.
// Failures: those of test_connection, then the issue store's load and save texts, and "That connection
// no longer exists." when it was deleted while the scan ran.
[[nodiscard]] Result<ScanOutcome> run_scan(AppState& state, const Uuid& id, const EngineAccess& access = {});

// Table bodies: test_connection {id} answers the text; run_scan {id} the outcome.
[[nodiscard]] Answer test_connection_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer run_scan_command(AppState& state, const CommandArgs& args);

}  // namespace td
