#include <cstdio>

#include "dev.h"

namespace td::dev {

int run_analyse(std::span<const std::string_view>) {
  std::fputs("tunedesk-dev analyse: not available in this build\n", stderr);
  return 1;
}

}  // namespace td::dev
