// tunedesk-dev collect PROFILE.json: read a ConnectionProfile from the file and the password from
// TUNEDESK_PASSWORD, connect, collect and print the snapshot's file form.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dev.h"
#include "engine/connection.h"
#include "json/result.h"
#include "platform/files.h"
#include "profiles/profile_json.h"
#include "snapshot/file.h"

namespace td::dev {
namespace {

Result<std::string> run(std::span<const std::string_view> args) {
  if (args.size() != 1) return fail("usage: tunedesk-dev collect PROFILE.json");
  const std::string path(args[0]);
  const auto bytes = TRY(platform::read_file_if_exists(path));
  if (!bytes) return fail("read " + platform::display_path(path) + ": " + platform::os_error_text(ENOENT));
  const ConnectionProfile profile =
      TRY_CTX(deserialize_connection_profile(*bytes), "parse " + platform::display_path(path));
  const char* password = std::getenv("TUNEDESK_PASSWORD");
  if (password == nullptr) return fail("Set TUNEDESK_PASSWORD to the connection's password.");
  EngineConnection connection = TRY(connect(profile, password));
  const Snapshot snapshot = TRY(collect_snapshot(connection));
  return encode_snapshot_file(snapshot);
}

}  // namespace

int run_collect(std::span<const std::string_view> args) {
  auto out = run(args);
  if (!out) {
    out.error().push_back('\n');
    std::fwrite(out.error().data(), 1, out.error().size(), stderr);
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}

}  // namespace td::dev
