#include <cstdio>

#include "dev.h"

namespace td::dev {

int run_snapshot(std::span<const std::string_view>) {
  std::fputs("tunedesk-dev snapshot: not available in this build\n", stderr);
  return 1;
}

}  // namespace td::dev
