#pragma once
// The program's one window: GTK 3 with a WebKitGTK web view showing the compiled-in page under
// tunedesk://localhost, and the page's channel into the native side. Holds no command logic: every
// message goes to handle_page_message (bridge.h).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "json/result.h"
#include "shell/app_context.h"

namespace td::shell {

// Test builds: an update feed on a stand-in in place of the compiled-in one, and the key its
// packages are signed with; plain http to 127.0.0.1 is then accepted.
struct UpdateFeedOverride {
  std::string endpoint{};
  std::optional<std::string> pubkey{};  // Base64 of a public-key file; none: the compiled-in key
};

struct WindowOptions {
  bool automation = false;       // test builds: WebKitWebDriver drives the window
  bool developer_tools = false;  // test builds: the web inspector
  std::vector<std::string> argv{};  // how this process was started, for restart
  std::optional<UpdateFeedOverride> update_feed{};  // test builds only
  // Test builds: the size of the pieces a long answer reaches the page in, so that small answers
  // take that road too; none: the built-in size.
  std::optional<std::size_t> answer_piece{};
};

// The set-up step: runs once the window exists and its page is loading, before any message of the
// page is handled. Its error ends start-up.
using SetupStep = std::function<Result<std::shared_ptr<AppState>>()>;

// Opens window "main" and runs the event loop until the window is closed. Returns the process's
// exit code: 0 when closed, 101 when there is no display or the set-up fails (one line on standard
// error). plugin:process|exit and |restart end the process from within.
[[nodiscard]] int run_main_window(const AppContext& context, const WindowOptions& options, const SetupStep& setup);

// Ends the process now with `code`: nothing joins the task threads, which may still be waiting on a
// database, and nothing needs to be written (every change is on disk when it is made).
[[noreturn]] void end_process(int code);

}  // namespace td::shell
