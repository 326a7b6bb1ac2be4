// tunedesk-dev: a thin command-line layer over the core for tests, benchmarks and inspection.

#include <cstdio>
#include <new>
#include <stdexcept>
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

int main(int argc, char** argv) try {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty()) {
    for (const auto& sub : kSubCommands) {
      if (sub.name == args[0]) return sub.run(std::span(args).subspan(1));
    }
  }
  std::fputs("usage: tunedesk-dev snapshot FILE | analyse FILE [--now RFC3339] | collect PROFILE.json | commands\n",
             stderr);
  return 2;
} catch (const std::bad_alloc&) {
  // A sub-command that runs out of memory fails like any other, never with an abort; the text is a
  // literal because nothing more can be allocated for it.
  std::fputs("out of memory\n", stderr);
  return 1;
} catch (const std::length_error&) {
  std::fputs("out of memory\n", stderr);
  return 1;
}
