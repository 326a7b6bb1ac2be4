/*
 * Placeholder bodies that check a command's arguments and then answer through not_built, leaving
 * the state untouched. A check that fails ends the body with its own error, so the order of the
 * checks decides what a caller with several bad arguments is told: in apply_fix a bad id is
 * reported before a missing sql.
 */
#include "commands/pending.h"

#include "profiles/profile_json.h"
#include "rules/finding_json.h"
#include "snapshot/json.h"

namespace td::pending {

Answer list_connections(AppState&, const CommandArgs& args) { return not_built(args); }

Answer save_connection(AppState&, const CommandArgs& args) {
  // The decoded profile is dropped: decoding runs only for its error, which comes before any
  // complaint about the password.
  TRY_STATUS(args.decode<ConnectionProfile>("profile"));
  TRY_STATUS(args.optional_text("password"));
  return not_built(args);
}

Answer delete_connection(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  return not_built(args);
}

Answer test_connection(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  return not_built(args);
}

Answer run_scan(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  return not_built(args);
}

Answer diagnose_connection(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  TRY_STATUS(args.text("error"));
  return not_built(args);
}

// The LocalFix word is read by its own body once that lands; until then only its presence is checked.
Answer run_local_fix(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  TRY_STATUS(args.present("fix"));
  return not_built(args);
}

Answer apply_fix(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  TRY_STATUS(args.text("sql"));
  return not_built(args);
}

Answer explain_query(AppState&, const CommandArgs& args) {
  TRY_STATUS(args.uuid("id"));
  TRY_STATUS(args.text("statement"));
  return not_built(args);
}

}  // namespace td::pending
