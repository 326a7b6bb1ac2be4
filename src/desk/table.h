#pragma once
// The table of every command the page can send: its exact name, whether it runs inline on the
// delivering thread or as a task of its own, and its body.
//
// A body takes AppState when the row gives a StateHandler, and not at all for a PlainHandler. Each
// area declares its bodies in its own header; landing a body is replacing the pending one in its row
// of table.cpp.

#include <span>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command.h"

namespace td {

enum class Runs { inline_command, task };

using StateHandler = Answer (*)(AppState& state, const CommandArgs& args);
using PlainHandler = Answer (*)(const CommandArgs& args);

struct CommandRow {
  std::string_view name{};
  Runs runs = Runs::inline_command;
  StateHandler with_state = nullptr;
  PlainHandler without_state = nullptr;

  constexpr CommandRow(std::string_view n, Runs r, StateHandler h) : name(n), runs(r), with_state(h) {}
  constexpr CommandRow(std::string_view n, Runs r, PlainHandler h) : name(n), runs(r), without_state(h) {}
  [[nodiscard]] constexpr bool takes_state() const { return with_state != nullptr; }
};

// The 22 rows, in the order the page's commands are documented.
[[nodiscard]] std::span<const CommandRow> command_table();

// Exact, case-sensitive match; nullptr when `name` is not in `table`.
[[nodiscard]] const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

}  // namespace td
