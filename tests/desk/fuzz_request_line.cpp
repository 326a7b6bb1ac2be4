// Fuzz target for one request line of `tunedesk-dev commands`: the request reader, the table and the
// argument readers of every row. Property: whatever the line, it gets exactly one envelope, on one
// line, {"ok":true,"value":…} or {"ok":false,"error":"…"} with a text that says which request or
// argument was refused; no body throws, and nothing outside the process is touched.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "desk/dispatch.h"
#include "desk/table.h"
#include "json/value.h"

namespace {

[[noreturn]] void violated(const char* what, std::string_view line, std::string_view envelope) {
  std::fprintf(stderr, "fuzz_request_line: %s\nline: ", what);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputs("\nenvelope: ", stderr);
  std::fwrite(envelope.data(), 1, envelope.size(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// Once per process. Rows that reach the credential store find none: a bus address that leads nowhere
// keeps the fuzzer's keys out of the session's keyring.
bool prepare() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tunedesk-fuzz-bus", 1);
  return true;
}

// A configuration folder below a file: every store reads as empty and every write fails, so no line
// can leave anything behind for a later one.
constexpr const char* kConfigDir = "/dev/null/tunedesk";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = prepare();
  (void)ready;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The tool splits its input at line feeds, so no request line holds one.
  line = line.substr(0, line.find('\n'));

  const auto request = td::json::parse_value(line);
  const td::json::Value* cmd = request && request->kind == td::json::Value::Kind::object ? request->find("cmd") : nullptr;
  const bool names_command = cmd != nullptr && cmd->kind == td::json::Value::Kind::string;
  // Signing in opens the browser and waits for the account service; it reads no arguments.
  if (names_command && cmd->text == "auth_sign_in") return 0;

  // A fresh state per line: an opened snapshot must not let a later line's export write a file.
  auto state = std::make_shared<td::AppState>();
  state->config_dir = kConfigDir;
  const std::string envelope = td::answer_request_line(state, line);

  if (envelope.find('\n') != std::string::npos) violated("the envelope spans more than one line", line, envelope);
  const auto parsed = td::json::parse_value(envelope);
  if (!parsed) violated("the envelope is not JSON", line, envelope);
  if (parsed->kind != td::json::Value::Kind::object || parsed->members.size() != 2 || parsed->members[0].first != "ok" ||
      parsed->members[0].second.kind != td::json::Value::Kind::boolean)
    violated("the envelope is not {\"ok\":…, …}", line, envelope);
  if (parsed->members[0].second.boolean) {
    if (parsed->members[1].first != "value") violated("a success without its value", line, envelope);
    return 0;
  }
  const auto& [key, error] = parsed->members[1];
  if (key != "error" || error.kind != td::json::Value::Kind::string || error.text.empty())
    violated("a failure without its text", line, envelope);
  const std::string& text = error.text;
  if (!request) {
    if (!text.starts_with("invalid request: ")) violated("a line that is not JSON answered otherwise", line, envelope);
    return 0;
  }
  if (!names_command) return 0;
  if (const td::json::Value* args = request->find("args");
      args != nullptr && args->kind != td::json::Value::Kind::null && args->kind != td::json::Value::Kind::object) {
    if (!text.starts_with("invalid request: ")) violated("arguments that are not an object answered otherwise", line, envelope);
    return 0;
  }
  const std::string& name = cmd->text;
  if (td::find_command(td::command_table(), name) == nullptr) {
    if (text != "Command " + name + " not found") violated("an unknown name answered otherwise", line, envelope);
    return 0;
  }
  // Only dispatch's own catch writes this: a body that throws is a fault, save for want of memory.
  if (text.starts_with("Command " + name + " failed: ") && text != "Command " + name + " failed: out of memory")
    violated("a command body threw", line, envelope);
  if (text.starts_with("invalid args `") && text.find("` for command `" + name + "`: ") == std::string::npos)
    violated("an argument failure that does not name its command", line, envelope);
  return 0;
}
