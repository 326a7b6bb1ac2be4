// tunedesk-dev collect PROFILE.json: read a ConnectionProfile from the file and the password from
// TUNEDESK_PASSWORD, connect, collect and print the snapshot's file form.

#include <cstdlib>
#include <string>
#include <string_view>

#include "dev.h"
#include "dev_io.h"
#include "engine/connection.h"
#include "json/result.h"
#include "platform/files.h"
#include "profiles/profile_json.h"
#include "snapshot/file.h"

namespace td::dev {
namespace {

[[nodiscard]] Result<std::string> run(std::string_view file) {
  const std::string bytes = TRY(read_input_file(file));
  const ConnectionProfile profile =
      TRY_CTX(deserialize_connection_profile(bytes), "parse " + platform::display_path(std::string(file)));
  const char* password = std::getenv("TUNEDESK_PASSWORD");
  if (password == nullptr) return fail("Set TUNEDESK_PASSWORD to the connection's password.");
  EngineConnection connection = TRY(connect(profile, password));
  const Snapshot snapshot = TRY(collect_snapshot(connection));
  return encode_snapshot_file(snapshot);
}

}  // namespace

int run_collect(std::span<const std::string_view> args) {
  if (args.size() != 1) return kWrongInvocation;
  return print_result(run(args[0]));
}

}  // namespace td::dev
