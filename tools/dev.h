#pragma once
// Sub-commands of tunedesk-dev. Each prints its result on stdout (exit 0) or the
// error text and one newline on stderr (exit 1). args excludes the sub-command name.

#include <span>
#include <string_view>

namespace td::dev {

int run_snapshot(std::span<const std::string_view> args);
int run_analyse(std::span<const std::string_view> args);
int run_collect(std::span<const std::string_view> args);
int run_commands(std::span<const std::string_view> args);

}  // namespace td::dev
