#pragma once
// The one set-up step: the configuration folder, resolved and created at every start, and the
// state every command reaches.

#include <memory>

#include "commands/app_state.h"
#include "json/result.h"

namespace td::app {

// Failures: "no config directory available: unknown path" when neither XDG_CONFIG_HOME (absolute)
// nor HOME names a base folder; "create {dir}: {e}" when the folder cannot be made.
[[nodiscard]] Result<std::shared_ptr<AppState>> setup_app();

}  // namespace td::app
