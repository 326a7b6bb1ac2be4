/*
 * Takes a command name and its arguments to the matching table row, runs the row's body and sends
 * back one answer. Both ways of running a body, inline and as a task, go through run_row, which
 * turns exceptions into error texts, so a throwing body is still answered. A request line is
 * parsed, passed through invoke_command, which waits for the answer, and wrapped in an envelope.
 * The functions marked noexcept fall back to a fixed out-of-memory text when building a message
 * fails.
 */
#include "desk/dispatch.h"

#include <exception>
#include <future>
#include <new>
#include <system_error>
#include <utility>

#include "commands/in_order.h"
#include "json/text.h"
#include "json/value.h"

namespace td {
namespace {

Answer failure_text(std::string_view name, std::string_view what) noexcept {
  try {
    return fail("Command " + std::string(name) + " failed: " + std::string(what));
  } catch (...) {
    return fail(OUT_OF_MEMORY);
  }
}

Answer not_found_text(std::string_view name) noexcept {
  try {
    return fail("Command " + std::string(name) + " not found");
  } catch (...) {
    return fail(OUT_OF_MEMORY);
  }
}

Answer start_failure_text(std::string_view name, std::string_view what) noexcept {
  try {
    return fail("Command " + std::string(name) + " could not start: " + std::string(what));
  } catch (...) {
    return fail(OUT_OF_MEMORY);
  }
}

Answer run_row(const CommandRow& row, AppState* state, const InvokeArgs& args) noexcept {
  try {
    const CommandArgs command_args(row.name, args);
    // Tested before the state, so a row that takes none still works while the state is null.
    if (!row.takes_state()) return row.without_state(command_args);
    if (state == nullptr) return fail(state_not_managed_text(row.name));
    return row.with_state(*state, command_args);
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would also match bad_alloc and answer
    // with the library's own wording.
    return failure_text(row.name, OUT_OF_MEMORY);
  } catch (const std::exception& e) {
    return failure_text(row.name, e.what());
  } catch (...) {
    return failure_text(row.name, "unknown exception");
  }
}

void start_task(const CommandRow& row, std::shared_ptr<AppState> state, InvokeArgs args, Reply& reply) noexcept {
  // The row is copied so a table of a test may go before its task does.
  answer_on_own_thread(
      reply, [row, state = std::move(state), args = std::move(args)] { return run_row(row, state.get(), args); },
      [&row](const std::system_error* e) {
        // Capturing the row by reference is enough here, unlike in the body above: this runs
        // before answer_on_own_thread returns, while the caller's row still exists.
        return e != nullptr ? start_failure_text(row.name, e->what()) : failure_text(row.name, OUT_OF_MEMORY);
      });
}

}  // namespace

bool dispatch_command(std::span<const CommandRow> table, std::shared_ptr<AppState> state, std::string_view name,
                      InvokeArgs args, Reply reply, InOrderRunner* in_order) noexcept {
  const CommandRow* row = find_command(table, name);
  if (row == nullptr) {
    deliver(reply, not_found_text(name));
    return false;
  }
  switch (row->runs) {
    case Runs::inline_command:
      if (in_order != nullptr) {
        // The runner may get to this after dispatch_command has returned, so the closure owns a
        // copy of the row and its share of the state.
        in_order->post(reply, [row = *row, state = std::move(state), args = std::move(args)] {
          return run_row(row, state.get(), args);
        });
        // True means the name was found; the command may not have run yet, and its failure shows
        // only in the answer.
        return true;
      }
      deliver(reply, run_row(*row, state.get(), args));
      return true;
    case Runs::task:
      start_task(*row, std::move(state), std::move(args), reply);
      return true;
  }
  std::unreachable();
}

bool dispatch_command(std::shared_ptr<AppState> state, std::string_view name, InvokeArgs args, Reply reply,
                      InOrderRunner* in_order) noexcept {
  return dispatch_command(command_table(), std::move(state), name, std::move(args), std::move(reply), in_order);
}

Answer invoke_command(std::shared_ptr<AppState> state, std::string_view name, InvokeArgs args) {
  // Shared because a std::function target must be copyable and a std::promise is not.
  auto promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = promise->get_future();
  dispatch_command(std::move(state), name, std::move(args),
                   [promise](Answer a) { promise->set_value(std::move(a)); });
  // No runner was passed, so an inline row has already answered by now; only a task row makes this
  // wait.
  return answer.get();
}

std::string answer_envelope(const Answer& answer) {
  if (answer) {
    std::string out;
    // The wrapping takes 20 bytes, 19 before the value and 1 after, so this reserve covers the
    // whole text in one allocation.
    out.reserve(answer->size() + 21);
    out.append(R"({"ok":true,"value":)").append(*answer).push_back('}');
    return out;
  }
  std::string out = "{\"ok\":false,\"error\":";
  json::write_string(out, answer.error());
  out.push_back('}');
  return out;
}

std::string answer_envelope(Answer&& answer) {
  if (!answer) return answer_envelope(std::as_const(answer));
  constexpr std::string_view HEAD = R"({"ok":true,"value":)";
  std::string& value = *answer;
  // The spare room must hold the 19 bytes of HEAD and the closing brace: a 100-byte value is
  // reused from a capacity of 120 up, and at 119 it is copied into a new string.
  if (value.capacity() - value.size() >= HEAD.size() + 1) {
    value.insert(0, HEAD);  // moves the bytes up within the buffer it has
    value.push_back('}');
    // value is a reference into answer, so returning it without the move would copy the buffer
    // this branch exists to keep.
    return std::move(value);
  }
  std::string out;
  out.reserve(HEAD.size() + value.size() + 1);
  out.append(HEAD).append(value).push_back('}');
  return out;
}

std::string answer_request_line(const std::shared_ptr<AppState>& state, std::string_view line) noexcept {
  try {
    auto request = json::parse_value(line);
    if (!request) return answer_envelope(fail("invalid request: " + request.error()));
    const json::Value* cmd = request->find("cmd");
    if (request->kind != json::Value::Kind::object || cmd == nullptr || cmd->kind != json::Value::Kind::string)
      return answer_envelope(fail("invalid request: expected an object with a string `cmd`"));
    InvokeArgs args;
    if (const json::Value* given = request->find("args"); given != nullptr && given->kind != json::Value::Kind::null) {
      if (given->kind != json::Value::Kind::object)
        return answer_envelope(fail("invalid request: `args` must be an object"));
      args.object = *given;
    } else {
      // Missing and null args both become an empty object, so {"cmd":"list_connections"} reaches
      // its body like one sent with {}.
      args.object.kind = json::Value::Kind::object;
    }
    return answer_envelope(invoke_command(state, cmd->text, std::move(args)));
  } catch (...) {
    // Only a failed allocation gets here; the fixed text needs none.
    return R"({"ok":false,"error":"out of memory"})";
  }
}

}  // namespace td
