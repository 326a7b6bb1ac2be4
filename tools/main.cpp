// tunedesk-dev: a thin command-line layer over the core for tests, benchmarks and inspection.

#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "dev.h"

namespace {

struct SubCommand {
  std::string_view name;
  int (*run)(std::span<const std::string_view>);
};

constexpr SubCommand kSubCommands[] = {
    {"snapshot", td::dev::run_snapshot},
    {"analyse", td::dev::run_analyse},
    {"collect", td::dev::run_collect},
    {"commands", td::dev::run_commands},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty()) {
    for (const auto& sub : kSubCommands) {
      if (sub.name == args[0]) return sub.run(std::span(args).subspan(1));
    }
  }
  std::fputs("usage: tunedesk-dev snapshot FILE | analyse FILE [--now RFC3339] | collect PROFILE.json | commands\n",
             stderr);
  return 2;
}
