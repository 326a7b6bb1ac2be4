#pragma once
// Where the per-user configuration folder is: the user's configuration folder joined with the
// application's identifier.

#include <filesystem>
#include <string_view>

#include "json/result.h"

namespace td::platform {

inline constexpr std::string_view APP_IDENTIFIER = "io.quarl.tunedesk";

// $XDG_CONFIG_HOME when it is set and absolute (the XDG rule for a relative one is to ignore it),
// else $HOME/.config, then io.quarl.tunedesk. Nothing is created.
// Failure: "The configuration folder cannot be found: HOME is not set."
[[nodiscard]] Result<std::filesystem::path> default_config_dir();

// default_config_dir(), created with its missing parents (folders it makes are 0700).
// Failures: default_config_dir()'s, "create {dir}: {e}".
[[nodiscard]] Result<std::filesystem::path> make_default_config_dir();

}  // namespace td::platform
