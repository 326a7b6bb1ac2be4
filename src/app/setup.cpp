#include "app/setup.h"

#include "platform/config_dir.h"
#include "platform/files.h"

namespace td::app {

Result<std::shared_ptr<AppState>> setup_app() {
  auto dir = platform::default_config_dir();
  // The resolver's own wording for a user folder it cannot find.
  if (!dir) return fail("no config directory available: unknown path");
  TRY_STATUS(platform::create_private_dirs(*dir));
  auto state = std::make_shared<AppState>();
  state->config_dir = std::move(*dir);
  return state;
}

}  // namespace td::app
