// The one place a command's body is hooked up: set the row's handler to the area's function.

#include "desk/table.h"

#include <array>

#include "ai/commands.h"
#include "auth/commands.h"
#include "connections/commands.h"
#include "export/commands.h"
#include "fixes/commands.h"
#include "issues/commands.h"
#include "scans/commands.h"
#include "snapshot_files/commands.h"

namespace td {
namespace {

// The choice decides what may overlap. INLINE rows run on the dispatching thread or, when a runner
// is given, one after another on it; each TASK row gets its own thread, so two of them can run at
// once and answer in either order. A row whose effect must be seen by the next command belongs
// with the INLINE ones.
constexpr Runs INLINE = Runs::inline_command;
constexpr Runs TASK = Runs::task;

// clang-format off
constexpr std::array<CommandRow, 22> TABLE{{
    // Connections
    {"list_connections",      INLINE, list_connections_command},
    {"save_connection",       INLINE, save_connection_command},
    {"delete_connection",     INLINE, delete_connection_command},
    // Scans and connection tests
    {"test_connection",       TASK,   test_connection_command},
    {"run_scan",              TASK,   run_scan_command},
    // Fixes and troubleshooting
    {"diagnose_connection",   TASK,   diagnose_connection_command},
    {"run_local_fix",         TASK,   run_local_fix_command},
    {"apply_fix",             TASK,   apply_fix_command},
    {"explain_query",         TASK,   explain_query_command},
    // Issues
    {"set_issue_status",      INLINE, set_issue_status_command},
    // Exports and snapshot files
    {"export_report",         INLINE, export_report_command},
    {"export_findings_csv",   INLINE, export_findings_csv_command},
    {"export_snapshot",       INLINE, export_snapshot_command},
    {"analyse_snapshot_file", INLINE, analyse_snapshot_file_command},
    // AI settings and explanations
    {"ai_is_configured",      INLINE, ai_is_configured_command},
    {"ai_set_key",            INLINE, ai_set_key_command},
    {"ai_source",             INLINE, ai_source_command},
    {"ai_set_source",         INLINE, ai_set_source_command},
    {"ai_explain",            TASK,   ai_explain_command},
    // Sign-in
    {"auth_status",           TASK,   auth_status_command},
    {"auth_sign_in",          TASK,   auth_sign_in_command},
    {"auth_sign_out",         TASK,   auth_sign_out_command},
}};
// clang-format on

}  // namespace

// The span views an array with static storage, so it and the row pointers found through it stay
// valid for the whole run.
std::span<const CommandRow> command_table() { return TABLE; }

// Compares names exactly, from the top, and gives the first match or null. In the table above
// "run_scan" is found at the fifth row, while "Run_scan" passes all 22 and gives null. The pointer
// leads into the caller's table and must not outlive it.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace td
