#pragma once
// The page's requests to change a database or this computer, and connection guidance: applying a
// finding's fix, a statement's plan, diagnosing a failed connection and the local SQL Server fixes.

#include <string>

#include "commands/app_state.h"
#include "commands/command.h"
#include "json/result.h"
#include "json/uuid.h"
#include "troubleshoot/diagnosis.h"
#include "troubleshoot/local.h"

namespace td {

// Guidance for the failure text of a test or scan; none when nothing in it is recognised. Reads no
// password and opens no connection; this computer's SQL Server instances are looked for only when
// the profile is a SQL Server one whose host names this computer.
// Failures: find_profile's, or a detection that stopped abnormally.
[[nodiscard]] Result<std::optional<Diagnosis>> diagnose_connection(AppState& state, const Uuid& id,
                                                                   const std::string& error);

// Switches on TCP/IP or SQL Server logins for the SQL Server on this computer that the profile
// names. Failures: find_profile's, apply_local_fix's texts unchanged, or a run that stopped
// abnormally.
[[nodiscard]] Result<std::string> run_local_fix(AppState& state, const Uuid& id, LocalFix fix);

// Table bodies: apply_fix {id, sql} and explain_query {id, statement} answer a text;
// diagnose_connection {id, error} a Diagnosis or null; run_local_fix {id, fix} a text.
[[nodiscard]] Answer apply_fix_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer explain_query_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer diagnose_connection_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer run_local_fix_command(AppState& state, const CommandArgs& args);

}  // namespace td
