#pragma once
// Bodies of rows whose command has not landed yet: each reads its arguments in the command's order,
// so the page already gets the argument texts, and then answers "Command {name} is not built yet".
// A command that lands replaces its row's pending body and deletes it here.

#include "commands/app_state.h"
#include "commands/command.h"

namespace td::pending {

Answer list_connections(AppState& state, const CommandArgs& args);
Answer save_connection(AppState& state, const CommandArgs& args);
Answer delete_connection(AppState& state, const CommandArgs& args);
Answer test_connection(AppState& state, const CommandArgs& args);
Answer run_scan(AppState& state, const CommandArgs& args);
Answer diagnose_connection(AppState& state, const CommandArgs& args);
Answer run_local_fix(AppState& state, const CommandArgs& args);
Answer apply_fix(AppState& state, const CommandArgs& args);
Answer explain_query(AppState& state, const CommandArgs& args);

}  // namespace td::pending
