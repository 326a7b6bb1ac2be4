// fuzz_request_line: the command request fuzz target under our own driver (support/fuzz_driver.h).
// For a long run: fuzz_request_line --seconds 60 tests/fixtures/desk/request_corpus

#include <string_view>

#include "support/fuzz_driver.h"

namespace {

// Pieces of requests: every command name and argument key, the argument kinds' edge values, and a
// snapshot file that opens, so mutations reach the readers and a body's success as well.
constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-1", "1.5", "1e400", "-0",
    "18446744073709551616", "65536", "9223372036854775808", "\\ud800", "\\u0000", "\\\"", "\xC3", "\xFF", "\r",
    "\"cmd\"", "\"args\"", "\"id\"", "\"path\"", "\"profile\"", "\"password\"", "\"error\"", "\"fix\"", "\"sql\"",
    "\"statement\"", "\"issueId\"", "\"status\"", "\"key\"", "\"source\"", "\"finding\"", "\"engine\"",
    "\"includeSql\"", "\"list_connections\"", "\"save_connection\"", "\"delete_connection\"",
    "\"test_connection\"", "\"run_scan\"", "\"diagnose_connection\"", "\"run_local_fix\"", "\"apply_fix\"",
    "\"explain_query\"", "\"set_issue_status\"", "\"export_report\"", "\"export_findings_csv\"",
    "\"export_snapshot\"", "\"analyse_snapshot_file\"", "\"ai_is_configured\"", "\"ai_set_key\"",
    "\"ai_source\"", "\"ai_set_source\"", "\"ai_explain\"", "\"auth_status\"", "\"auth_sign_out\"",
    "\"00000000-0000-0000-0000-000000000000\"", "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"",
    "\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"", "\"67e5504410b1426f9247bb680e5fe0c8\"",
    "\"67e55044-10b1-426f-9247-bb680e5fe0cg\"", "\"fixed\"", "{\"open\":null}", "\"Fixed\"", "\"enable_tcp\"",
    "\"enable_sql_logins\"", "\"own_key\"", "\"quarl_service\"", "\"postgres\"", "{\"sql_server\":null}",
    "\"/nonexistent/snapshot.json\"", "\"/dev/zero\"", "\"" TD_FIXTURES "/analysis/postgres.snapshot.json\"",
    "[[[[[[[[[[[[[[[[", "{\"a\":{\"a\":{\"a\":",
};

}  // namespace

int main(int argc, char** argv) {
  return td::testing::run_fuzz_driver(argc, argv, {.name = "fuzz_request_line", .tokens = kTokens});
}
