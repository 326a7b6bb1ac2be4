// tunedesk-dev commands: one request a line on stdin, {"cmd": NAME, "args": {…}}, each dispatched
// through the real table and waited for, its envelope written on one line in request order. One
// process keeps its scan cache across requests, as the window does.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "desk/dispatch.h"
#include "dev.h"
#include "json/result.h"
#include "platform/config_dir.h"
#include "platform/files.h"

namespace td::dev {
namespace {

// $TUNEDESK_CONFIG_DIR, else the platform's own folder; created either way, as set-up does.
[[nodiscard]] Result<std::filesystem::path> config_dir() {
  const char* given = std::getenv("TUNEDESK_CONFIG_DIR");
  if (given == nullptr || *given == '\0') return platform::make_default_config_dir();
  std::filesystem::path dir = given;
  TRY_STATUS(platform::create_private_dirs(dir));
  return dir;
}

[[nodiscard]] bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int run_commands(std::span<const std::string_view> args) {
  if (!args.empty()) return kWrongInvocation;
  auto dir = config_dir();
  if (!dir) {
    std::fprintf(stderr, "%s\n", dir.error().c_str());
    return 1;
  }
  auto state = std::make_shared<AppState>();
  state->config_dir = std::move(*dir);

  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines carry no request, so a person can space out what they type.
    if (is_blank(line)) continue;
    std::string out = answer_request_line(state, line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace td::dev
