#include <cstdio>

#include "dev.h"

namespace td::dev {

int run_collect(std::span<const std::string_view>) {
  std::fputs("tunedesk-dev collect: not available in this build\n", stderr);
  return 1;
}

}  // namespace td::dev
