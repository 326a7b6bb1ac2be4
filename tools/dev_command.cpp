#include <cstdio>

#include "dev.h"

namespace td::dev {

int run_command(std::span<const std::string_view>) {
  std::fputs("tunedesk-dev command: not available in this build\n", stderr);
  return 1;
}

}  // namespace td::dev
