#pragma once
// Driving the real window: the program under the X server that scripts/test starts (Xvfb, named by
// TD_E2E_DISPLAY), WebKitWebDriver for the page, xdotool for native dialogs, xclip for the
// clipboard, and a stand-in handler that catches the links the program hands to the desktop.
//
// Each test gets a fresh home: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in its own folder, where the
// stand-in handler is the default for http, https, mailto and tel.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "profiles/profile.h"
#include "support/temp_folder.h"

namespace td::e2e {

using namespace std::chrono_literals;

// Why the end-to-end tests cannot run here (no display, a tool missing), or none. The tests skip
// then, and fail under CI=true.
[[nodiscard]] std::optional<std::string> missing_piece();

#define TD_REQUIRE_E2E()                                                          \
  do {                                                                            \
    if (auto why = ::td::e2e::missing_piece()) {                                  \
      if (::td::e2e::under_ci()) FAIL() << *why;                                  \
      GTEST_SKIP() << *why;                                                       \
    }                                                                             \
  } while (false)

[[nodiscard]] bool under_ci();

// Where a run leaves what people look at (screenshots): $TD_ARTEFACTS_DIR, else a temporary folder.
[[nodiscard]] std::filesystem::path artefacts();

using Env = std::map<std::string, std::string>;

// A started process; killed (and reaped) when dropped unless it has been waited for.
class Process {
 public:
  Process() = default;
  Process(pid_t pid, std::filesystem::path err) : pid_(pid), err_(std::move(err)) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The exit code once the process has ended within `limit`; -1 for a death by signal.
  [[nodiscard]] std::optional<int> wait_for(std::chrono::milliseconds limit);
  // What it wrote on standard error so far.
  [[nodiscard]] std::string err() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path err_{};
};

// Starts argv[0] (a path) with exactly `env`, output to files in `dir`.
[[nodiscard]] Result<Process> spawn(const std::vector<std::string>& argv, const Env& env,
                                    const std::filesystem::path& dir, const std::string& name);

// Runs a tool to its end and returns what it printed on standard output, trimmed; an error when it
// fails or outlives `limit`.
[[nodiscard]] Result<std::string> run_tool(const std::vector<std::string>& argv, const Env& env,
                                           std::chrono::milliseconds limit = 20s);

// A fresh home for one run of the program, with a session bus of its own.
class Desk {
 public:
  Desk();
  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }
  [[nodiscard]] std::filesystem::path config_home() const { return root() / "config"; }
  // The environment the program gets; tests may change it before starting.
  Env env;
  // Starts an unlocked keyring (the Secret Service) on the desk's bus, for programs run after it.
  [[nodiscard]] Status start_keyring();
  // The program's configuration folder under this desk.
  [[nodiscard]] std::filesystem::path config_dir() const { return config_home() / "io.quarl.tunedesk"; }
  // Stores `profiles` in connections.json as the program would, replacing the file.
  [[nodiscard]] Status save_connections(const std::vector<ConnectionProfile>& profiles) const;
  // Puts a connection's password in the desk's keyring (start_keyring first). Points this process's
  // session bus at the desk's for the rest of its life.
  [[nodiscard]] Status save_password(const ConnectionProfile& profile, const std::string& password) const;
  // Addresses the stand-in handler was given, in order.
  [[nodiscard]] std::vector<std::string> opened_links() const;

 private:
  td::testing::TempFolder folder_{"tunedesk-e2e"};
  Process bus_{};  // the desk's session bus, ended before the folder goes
  Process keyring_{};  // ended before its bus
};

// Starts `program` on a session bus of its own, with exactly `env`.
[[nodiscard]] Result<Process> start_program(const std::string& program, const Env& env,
                                            const std::filesystem::path& dir);

// The program as built for the tests (automation and inspector), and the release program.
[[nodiscard]] std::string test_program();
[[nodiscard]] std::string release_program();

// ---- X windows -------------------------------------------------------------------------------

struct Geometry {
  int width = 0;
  int height = 0;
};

// The first visible window whose name is exactly `name` (a regular expression), waited for up to
// `limit`. The window tests hold one lock, so one program runs at a time on the display.
[[nodiscard]] Result<std::string> find_window(const Env& env, const std::string& name, std::chrono::milliseconds limit = 20s);
[[nodiscard]] Result<std::string> window_name(const Env& env, const std::string& window);
[[nodiscard]] Result<Geometry> window_geometry(const Env& env, const std::string& window);
// Focuses `window` and types `keys` (xdotool key names) into it.
[[nodiscard]] Status press_keys(const Env& env, const std::string& window, const std::vector<std::string>& keys);
[[nodiscard]] Status type_text(const Env& env, const std::string& window, const std::string& text);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
[[nodiscard]] Status close_window(const Env& env, const std::string& window);
// What the window shows, as a PNG file.
[[nodiscard]] Status save_screenshot(const Env& env, const std::string& window, const std::filesystem::path& png);

// ---- WebDriver -------------------------------------------------------------------------------

// One WebKitWebDriver with one session on the test program; both end with it.
class Driver {
 public:
  // Starts the driver and `program` (the test program, or a copy of it) under it with `desk`'s
  // environment. The program's exit code is written to exit_code_file() when it ends.
  static Result<Driver> start(const Desk& desk, const std::string& program = test_program());
  Driver(Driver&&) noexcept = default;
  Driver& operator=(Driver&&) noexcept = default;
  ~Driver();

  // Runs `body` as a function in the page; its return value, as JSON.
  [[nodiscard]] Result<json::Value> execute(const std::string& body);
  // As execute, for a body that ends by calling `done(value)`.
  [[nodiscard]] Result<json::Value> execute_async(const std::string& body);
  // Sends {"cmd","args"} over the page's channel and waits for the envelope text it answers.
  [[nodiscard]] Result<std::string> invoke(const std::string& cmd, const std::string& args_json = "{}");
  // Sends it without waiting; read the envelope later with take_answer(slot).
  [[nodiscard]] Status invoke_later(const std::string& slot, const std::string& cmd, const std::string& args_json);
  [[nodiscard]] Result<std::string> take_answer(const std::string& slot, std::chrono::milliseconds limit = 20s);

  // The text of the first element matching the CSS `selector` once it is shown (laid out, not
  // hidden), waited for up to `limit`.
  [[nodiscard]] Result<std::string> shown_text(const std::string& selector, std::chrono::milliseconds limit = 20s);
  // Clicks the first element matching `selector`, as a user would.
  [[nodiscard]] Status click(const std::string& selector);
  // Clears the first field matching `selector`, then types `text` into it key by key.
  [[nodiscard]] Status fill(const std::string& selector, const std::string& text);
  // What the first element matching `selector` shows, written to `png`; the colour most of its pixels
  // have, as 0xRRGGBB.
  [[nodiscard]] Result<long> element_screenshot(const std::string& selector, const std::filesystem::path& png);
  [[nodiscard]] Result<std::string> page_url();
  [[nodiscard]] Status set_window_size(int width, int height);
  [[nodiscard]] std::filesystem::path exit_code_file() const { return exit_file_; }
  // The program's exit code once it has ended within `limit`.
  [[nodiscard]] std::optional<int> program_exit(std::chrono::milliseconds limit);

 private:
  Driver() = default;
  [[nodiscard]] Result<json::Value> call(const std::string& method, const std::string& path, const std::string& body);
  [[nodiscard]] Result<std::string> element(const std::string& selector);

  Process driver_{};
  std::string base_{};
  std::string session_{};
  std::filesystem::path exit_file_{};
};

}  // namespace td::e2e
