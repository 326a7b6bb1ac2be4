/*
 * Derives the folder from the environment on each call, caching nothing; creating it is a separate
 * step.
 */
#include "platform/config_dir.h"

#include <cstdlib>

#include "platform/files.h"

namespace td::platform {

Result<std::filesystem::path> default_config_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty value is not absolute either, so it falls back to HOME.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return fail("The configuration folder cannot be found: HOME is not set.");
    base = std::filesystem::path(home) / ".config";
  }
  return base / APP_IDENTIFIER;
}

Result<std::filesystem::path> make_default_config_dir() {
  std::filesystem::path dir = TRY(default_config_dir());
  // Succeeds as well when the folder already exists.
  TRY_STATUS(create_private_dirs(dir));
  return dir;
}

}  // namespace td::platform
