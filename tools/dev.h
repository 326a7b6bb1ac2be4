#pragma once
// Sub-commands of tunedesk-dev. Each prints its result and one line feed on stdout (exit 0) or
// the error text and one line feed on stderr (exit 1). Given arguments it cannot use, it prints
// nothing and returns kWrongInvocation; main then prints its usage line on stderr.
// args excludes the sub-command name.

#include <span>
#include <string_view>

namespace td::dev {

inline constexpr int kWrongInvocation = 2;

int run_snapshot(std::span<const std::string_view> args);
int run_analyse(std::span<const std::string_view> args);
int run_collect(std::span<const std::string_view> args);
int run_commands(std::span<const std::string_view> args);

}  // namespace td::dev
