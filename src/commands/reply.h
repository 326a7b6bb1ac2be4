#pragma once
// Dispatch of one invoke through the table. Every invoke is answered exactly once: a body that throws
// and a task whose thread cannot start still answer one error text, since the page waits for it.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "commands/app_state.h"
#include "commands/command.h"
#include "commands/table.h"

namespace td {

// Called once with the answer; from a task's own thread for task rows.
using Reply = std::function<void(Answer)>;

// Hands the answer over and empties `reply`, so a second call cannot answer again. What the
// receiver does with it is its own affair: a throwing receiver has still been answered.
void deliver(Reply& reply, Answer answer) noexcept;

// Frees what the crypto library keeps for the calling thread. A thread of answer_on_own_thread calls
// it before answering: left to the library's thread-exit handler, that state could still be half
// freed when a process that was only waiting for the answer ends (the leak checker then reports it).
void release_thread_crypto_state() noexcept;

// Short enough for the string's inline buffer, so it can be made when nothing can be allocated.
inline constexpr const char* OUT_OF_MEMORY = "out of memory";

// Runs `body` (returning an Answer) on a detached thread of its own and answers `reply` with what it
// returns; nothing joins the thread, so the process may end with it under way. When the thread
// cannot be had, `cannot_start` (called here, before this returns) gives the answer: with the
// system's error, or with null when memory ran out. `reply` is answered exactly once.
template <class Body, class CannotStart>
void answer_on_own_thread(Reply& reply, Body body, CannotStart cannot_start) noexcept {
  std::shared_ptr<Reply> pending;
  try {
    // Allocated before the reply moves in, so a failed allocation still leaves it here to answer.
    pending = std::make_shared<Reply>();
    *pending = std::move(reply);
  } catch (...) {
    deliver(reply, cannot_start(nullptr));
    return;
  }
  try {
    std::thread([pending, body = std::move(body)]() mutable noexcept {
      Answer answer = fail(OUT_OF_MEMORY);
      try {
        answer = body();
      } catch (...) {
      }
      release_thread_crypto_state();
      deliver(*pending, std::move(answer));
    }).detach();
  } catch (const std::system_error& e) {
    deliver(*pending, cannot_start(&e));
  } catch (...) {
    deliver(*pending, cannot_start(nullptr));
  }
}

// The window bridge's entry. `state` is null until set-up has registered it (rows that take it then
// answer the "state not managed …" text). Inline rows have answered when this returns; task rows get
// a detached thread of their own, which shares `state` until it has answered. Returns whether `name`
// is in the table; when it is not, the answer is "Command {name} not found".
bool dispatch_command(std::shared_ptr<AppState> state, std::string_view name, InvokeArgs args, Reply reply) noexcept;
// The same over another table, for tests.
bool dispatch_command(std::span<const CommandRow> table, std::shared_ptr<AppState> state, std::string_view name,
                      InvokeArgs args, Reply reply) noexcept;

// Dispatches and blocks until the answer, wherever it comes from.
[[nodiscard]] Answer invoke_command(std::shared_ptr<AppState> state, std::string_view name, InvokeArgs args);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}: how an answer crosses to the page or the dev tool.
[[nodiscard]] std::string answer_envelope(const Answer& answer);

// One request line, {"cmd": NAME, "args": {…}}, dispatched and waited for, as its envelope (no line
// feed). A line that is not such a request gets an error envelope; this never throws.
[[nodiscard]] std::string answer_request_line(const std::shared_ptr<AppState>& state, std::string_view line) noexcept;

}  // namespace td
