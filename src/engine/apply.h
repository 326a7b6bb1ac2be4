#pragma once
// Applying a finding's fix to the connection's database: the only place the program writes to a
// database, and only for a profile that allows it and is not production.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/connection.h"
#include "json/result.h"
#include "json/uuid.h"
#include "profiles/profile.h"

namespace td {

// What a database command reaches besides the profile file: the keychain and the servers.
// Tests replace either to see that a refused command never gets that far; a hook left empty is
// the real one.
struct EngineAccess {
  std::function<Result<std::optional<std::string>>(const Uuid&)> read_password{};
  std::function<Result<EngineConnection>(const ConnectionProfile&, std::string_view)> connect{};
};

// The keychain and the real connect.
[[nodiscard]] EngineAccess default_engine_access();

// The saved password; "No password is saved for this connection." when there is none.
[[nodiscard]] Result<std::string> saved_password(const EngineAccess& access, const Uuid& id);

[[nodiscard]] Result<EngineConnection> connect_with(const EngineAccess& access, const ConnectionProfile& profile,
                                                    std::string_view password);

// A PostgreSQL session as the fix needs it: the simple query protocol, and one statement through
// the extended protocol with the row count the server reports (0 when its completion has none).
// An empty one fails as a closed connection does.
struct PostgresFixSession {
  std::function<Status(std::string_view)> simple{};
  std::function<Result<std::uint64_t>(std::string_view)> execute{};
};

// Switches writes on, runs each statement of `sql` on its own, and switches the session back to
// read-only whatever happened; a failed switch-back is written to stderr and changes nothing else.
// Failures: "enable writes: {e}", "execute: {e}".
[[nodiscard]] Result<std::uint64_t> run_postgres_fix(const PostgresFixSession& session, std::string_view sql);

// The fix session over a live client.
[[nodiscard]] PostgresFixSession postgres_fix_session(PgClient& client);

// The body of the apply_fix command. Answers "Applied against “{name}”. {n} row(s) reported
// affected. Re-run the scan to confirm the finding has cleared." Failures, in the order tried:
// find_profile's, the production and permission guards, the password's, connect's, then the
// engine's "enable writes: …" or "execute: …".
[[nodiscard]] Result<std::string> apply_fix(const std::filesystem::path& config_dir, const Uuid& id,
                                            std::string_view sql, const EngineAccess& access);
[[nodiscard]] Result<std::string> apply_fix(const std::filesystem::path& config_dir, const Uuid& id,
                                            std::string_view sql);

}  // namespace td
