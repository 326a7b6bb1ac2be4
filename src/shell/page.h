#pragma once
// The built page, compiled in (library td_shell_page).

#include "shell/assets.h"

namespace td::shell {

[[nodiscard]] AssetTable embedded_page();

}  // namespace td::shell
