#pragma once
// The saved connections as the page manages them: listing, saving a profile with its password,
// and removing a connection with everything kept for it.

#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/command.h"
#include "json/result.h"
#include "json/uuid.h"
#include "profiles/profile.h"

namespace td {

inline constexpr std::string_view GIVE_A_NAME = "Give the connection a name.";

// Saves `profile` in its place (appended when no stored profile has its id; a nil id gets a fresh
// one) and, when `password` is a text, stores it, the empty text included; none leaves the stored
// one alone. A new profile's password is stored first and nothing is saved when that fails, so a
// retry from the page never meets a profile it did not learn the id of.
// Failures: "Give the connection a name.", the profile store's, the keychain's.
[[nodiscard]] Result<ConnectionProfile> save_connection(AppState& state, ConnectionProfile profile,
                                                        const std::optional<std::string>& password);

// Removes every profile with `id`, then its password, then its issue file and cached scan; an id
// nobody has succeeds. Failures: the profile store's, then the keychain's; a failure stops the
// steps after it.
[[nodiscard]] Status delete_connection(AppState& state, const Uuid& id);

// Table bodies: list_connections {} answers the profiles; save_connection {profile, password} the
// saved profile; delete_connection {id} null.
[[nodiscard]] Answer list_connections_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer save_connection_command(AppState& state, const CommandArgs& args);
[[nodiscard]] Answer delete_connection_command(AppState& state, const CommandArgs& args);

}  // namespace td
