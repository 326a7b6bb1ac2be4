/*
 * Connects the page's requests to the code that applies fixes, explains statements and diagnoses
 * connections. Each command body reads its arguments first, then calls the worker and wraps the
 * result as an answer; a failure at any step becomes the answer instead. Work on this computer
 * goes through run_blocking, which turns exceptions into ordinary failures.
 */
#include "fixes/commands.h"

#include <exception>
#include <future>
#include <utility>

#include "engine/apply.h"
#include "engine/plans.h"
#include "profiles/store.h"

namespace td {
namespace {

// PowerShell runs for as long as the detection, the administrator prompt and a service restart
// take, so it gets a thread of its own and the command's task waits for it there.
template <class T, class Work>
[[nodiscard]] Result<T> run_blocking(std::string_view what, Work&& work) {
  // get() waits for the thread and rethrows here whatever the work threw; failing to start the
  // thread throws here too. A failure the work returns as a Result passes through unchanged.
  try {
    return std::async(std::launch::async, std::forward<Work>(work)).get();
  } catch (const std::exception& e) {
    return fail(std::string(what) + " stopped before it finished: " + e.what());
  } catch (...) {
    return fail(std::string(what) + " stopped before it finished.");
  }
}

}  // namespace

Result<std::optional<Diagnosis>> diagnose_connection(AppState& state, const Uuid& id, const std::string& error) {
  // Looked up first, so an unknown connection fails before any detection starts. The lambda below
  // takes its own copy of the profile.
  const ConnectionProfile profile = TRY(find_profile(state.config_dir, id));
  const auto instances = TRY((run_blocking<std::optional<std::vector<LocalInstance>>>(
      "The search for SQL Server on this computer", [profile] { return find_local_instances(profile); })));
  return diagnose_connection_error(profile, error, instances);
}

Result<std::string> run_local_fix(AppState& state, const Uuid& id, LocalFix fix) {
  const ConnectionProfile profile = TRY(find_profile(state.config_dir, id));
  return run_blocking<std::string>("The local fix", [profile, fix] { return apply_local_fix(profile, fix); });
}

// Both arguments are read before apply_fix runs, so a missing or malformed one never reaches the
// database.
Answer apply_fix_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string sql = TRY(args.text("sql"));
  return answer_text(TRY(apply_fix(state.config_dir, id, sql)));
}

Answer explain_query_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string statement = TRY(args.text("statement"));
  return answer_text(TRY(explain_query(state.config_dir, id, statement)));
}

Answer diagnose_connection_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  const std::string error = TRY(args.text("error"));
  return serialize_diagnosis(TRY(diagnose_connection(state, id, error)));
}

Answer run_local_fix_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  // The argument is decoded into a LocalFix here, so run_local_fix never sees the page's raw text.
  const LocalFix fix = TRY(args.read_with("fix", read_local_fix_argument));
  return answer_text(TRY(run_local_fix(state, id, fix)));
}

}  // namespace td
