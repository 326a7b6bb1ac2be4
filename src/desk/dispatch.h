#pragma once
// Dispatch of one invoke through the table: the name looked up, the row's arguments read and its body
// run inline or as a task of its own, and the one answer delivered.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command.h"
#include "commands/reply.h"
#include "desk/table.h"

namespace td {

class InOrderRunner;

// The window bridge's entry. `state` is null until set-up has registered it (rows that take it then
// answer the "state not managed …" text). Inline rows have answered when this returns, unless
// `in_order` is given: they then run on its thread, one after another in the order they were
// dispatched (the window's main loop must not wait on them). Task rows get a detached thread of their
// own, which shares `state` until it has answered. Returns whether `name` is in the table; when it
// is not, the answer is "Command {name} not found".
bool dispatch_command(std::shared_ptr<AppState> state, std::string_view name, InvokeArgs args, Reply reply,
                      InOrderRunner* in_order = nullptr) noexcept;
// The same over another table, for tests.
bool dispatch_command(std::span<const CommandRow> table, std::shared_ptr<AppState> state, std::string_view name,
                      InvokeArgs args, Reply reply, InOrderRunner* in_order = nullptr) noexcept;

// Dispatches and blocks until the answer, wherever it comes from.
[[nodiscard]] Answer invoke_command(std::shared_ptr<AppState> state, std::string_view name, InvokeArgs args);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}: how an answer crosses to the page or the dev tool.
[[nodiscard]] std::string answer_envelope(const Answer& answer);
// The same bytes, built in the answer's own buffer when it has room (an analysis answer is tens of
// megabytes, and this spares a copy of it).
[[nodiscard]] std::string answer_envelope(Answer&& answer);

// One request line, {"cmd": NAME, "args": {…}}, dispatched and waited for, as its envelope (no line
// feed). A line that is not such a request gets an error envelope; this never throws.
[[nodiscard]] std::string answer_request_line(const std::shared_ptr<AppState>& state, std::string_view line) noexcept;

}  // namespace td
