/*
 * Builds an isolated desktop session for each window test and drives a real program inside it. A
 * desk lays out a temporary home, a link catcher and a private session bus, and gathers them in
 * one environment map that is handed whole to the processes started on it. Those go through one
 * spawn function, which gives each its own process group and output files, so dropping the handle
 * ends the group. Short tools run to completion on top of that and serve the X window helpers. The
 * driver starts WebKitWebDriver on a loopback port, opens one session through a wrapper script
 * that records the exit code, and turns later page actions into HTTP calls on that session.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/command.h"
#include "net/http.h"
#include "profiles/passwords.h"
#include "profiles/store.h"
#include "support/files.h"
#include "e2e/x11_close.h"

extern char** environ;

namespace td::e2e {
namespace {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset, so callers compare against one fallback only.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// Searches this process's own PATH, not a desk's environment, and the first executable match wins.
// Callers need the full path because spawn does not search PATH.
std::optional<std::string> on_path(const std::string& tool) {
  std::stringstream dirs(env_or("PATH", "/usr/bin:/bin"));
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// The result carries its own double quotes, because callers splice it directly into JSON bodies,
// page scripts and the shell scripts written below.
std::string quote(std::string_view text) { return *answer_text(text); }

// The temporary stream closes at the end of its statement, so the text is on file before the mode
// changes. That matters for scripts: Linux refuses to execute a file that is still open for
// writing.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Binding with the port left at 0 makes the kernel pick an unused one, which getsockname then
// reads back. The socket is closed so that WebKitWebDriver can listen on that port itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The stand-in for the desktop's browser and mail program: records each address it is given.
constexpr const char* CATCHER_DESKTOP = R"([Desktop Entry]
Type=Application
Name=Link catcher
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
)";

// The desk's own session bus, without service activation: nothing is started on demand (no
// accessibility bus), and nothing outlives the test. Without a bus GLib would start one for the
// display (dbus-launch) that stays behind.
constexpr const char* BUS_CONFIG_HEAD = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)";

}  // namespace

// Only the exact text "true" counts; CI=1 is treated as a local run, where tests skip instead of
// failing.
bool under_ci() { return env_or("CI", "") == "true"; }

fs::path artefacts() {
  const std::string dir = env_or("TD_ARTEFACTS_DIR", "");
  return dir.empty() ? fs::temp_directory_path() / "tunedesk-artefacts" : fs::path(dir);
}

// Reports the first gap only, display before tools. The keyring daemon is not checked here, since
// only some tests need it; start_keyring reports its absence itself.
std::optional<std::string> missing_piece() {
  if (env_or("TD_E2E_DISPLAY", "").empty()) return "no X server for the window tests (TD_E2E_DISPLAY; scripts/test starts Xvfb)";
  for (const char* tool : {"WebKitWebDriver", "xdotool", "xclip", "dbus-daemon"}) {
    if (!on_path(tool)) return std::string(tool) + " is not installed (scripts/install-deps)";
  }
  return std::nullopt;
}

// Output lands in program.out and program.err under `dir`, which must already exist. The session
// bus is whichever one `env` names; this call starts none.
Result<Process> start_program(const std::string& program, const Env& env, const fs::path& dir) {
  return spawn({program}, env, dir, "program");
}

// Both paths are fixed when the tests are built, through macros.
std::string test_program() { return TD_APP_TEST_PROGRAM; }
std::string release_program() { return TD_APP_PROGRAM; }

// ---- processes -------------------------------------------------------------------------------

Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)), err_(std::move(other.err_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    this->~Process();
    pid_ = std::exchange(other.pid_, -1);
    err_ = std::move(other.err_);
  }
  return *this;
}

Process::~Process() {
  // The pid is -1 for a default, moved-from or already reaped process. The guard matters because
  // the kills below negate it: 0 would signal the tests' own group, and -1 would turn into process
  // 1.
  if (pid_ <= 0) return;
  // Its own process group: the program's helpers (WebKit's processes, its private bus) end with
  // it. Asked first, so the bus can take its activated services down.
  ::kill(-pid_, SIGTERM);
  // Within the three seconds wait_for also reaps the process, so a clean end leaves nothing more
  // to do here.
  if (wait_for(3s)) return;
  ::kill(-pid_, SIGKILL);
  // Nothing can ignore SIGKILL, so this waits without a limit; it repeats when a signal interrupts
  // the wait, as otherwise a zombie would remain.
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Polls every 20 ms and checks at least once, even with a limit of zero. The code is handed out
// once: after success the pid is cleared and a second call returns none, so the caller must keep
// the first result.
std::optional<int> Process::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Helpers it left behind go too.
      ::kill(-pid_, SIGTERM);
      // Once reaped, the number may be given to an unrelated process, so it must not be signalled
      // again by the destructor.
      pid_ = -1;
      // An exit with 3 gives 3, while a death by SIGKILL or any other signal gives -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Reads the file, not a pipe, so it works while the process runs and after it has ended, as long
// as its folder exists.
std::string Process::err() const { return td::testing::read_file_bytes(err_); }

// The child gets `env` and nothing from this process's environment. `name` picks the output files,
// so two processes running in one folder need different names.
Result<Process> spawn(const std::vector<std::string>& argv, const Env& env, const fs::path& dir, const std::string& name) {
  // posix_spawn wants writable, null-terminated pointer arrays, hence the copy. The pointers refer
  // into these strings, which must neither move nor go away before the call.
  std::vector<std::string> args = argv;
  std::vector<char*> c_args;
  for (auto& a : args) c_args.push_back(a.data());
  c_args.push_back(nullptr);
  std::vector<std::string> vars;
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  // Pointers are taken only after `vars` is full, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<char*> c_env;
  for (auto& v : vars) c_env.push_back(v.data());
  c_env.push_back(nullptr);

  const fs::path out = dir / (name + ".out");
  const fs::path err = dir / (name + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no input to read, a tool that tries standard input sees its end at once instead of
  // waiting on the tester's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered like the child's pid. That is what lets Process signal the
  // child and its helpers together through the negated pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return fail("cannot start " + args.front() + ": " + std::strerror(rc));
  return Process(pid, err);
}

// The folder is declared before the process, so on every return the process is ended first and its
// output files are removed after it.
Result<std::string> run_tool(const std::vector<std::string>& argv, const Env& env, std::chrono::milliseconds limit) {
  td::testing::TempFolder dir("tunedesk-tool");
  std::vector<std::string> args = argv;
  if (!args.front().starts_with('/')) {
    auto path = on_path(args.front());
    if (!path) return fail(args.front() + " is not installed");
    args.front() = *path;
  }
  auto process = TRY(spawn(args, env, dir.path(), "tool"));
  const auto code = process.wait_for(limit);
  const std::string out = td::testing::read_file_bytes(dir.path() / "tool.out");
  // Returning here drops `process`, which ends the tool that overran its limit.
  if (!code) return fail(argv.front() + " " + (argv.size() > 1 ? argv[1] : "") + " did not end in time");
  if (*code != 0) return fail(argv.front() + " failed (" + std::to_string(*code) + "): " + process.err());
  // Only newlines and spaces at the end go, so "  12 \n" becomes "  12".
  std::string trimmed = out;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
  return trimmed;
}

// ---- the desk --------------------------------------------------------------------------------

Desk::Desk() {
  const fs::path r = root();
  for (const char* sub : {"home", "config", "data/applications", "runtime", "out"}) fs::create_directories(r / sub);
  // The XDG rules want the runtime folder open to its owner alone, and programs may complain about
  // or refuse a wider one.
  fs::permissions(r / "runtime", fs::perms::owner_all);
  // The catcher appends one address per line, which is the form opened_links() reads back in
  // order.
  const fs::path catcher = r / "catch-link";
  write_file(catcher, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + quote((r / "opened-links").string()) + "\n",
             fs::perms::owner_all);
  // The desktop entry's head ends in a newline, so the Exec line can follow directly; %u becomes
  // the script's first argument. The file name must match the one listed in mimeapps.list.
  write_file(r / "data/applications/td-link-catcher.desktop",
             std::string(CATCHER_DESKTOP) + "Exec=" + catcher.string() + " %u\n");
  write_file(r / "config/mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/http=td-link-catcher.desktop\n"
             "x-scheme-handler/https=td-link-catcher.desktop\n"
             "x-scheme-handler/mailto=td-link-catcher.desktop\n"
             "x-scheme-handler/tel=td-link-catcher.desktop\n");
  // This is the whole environment, not an addition to the tester's: a variable missing here does
  // not reach the program, which keeps the real home and session out of the tests.
  env = {
      {"PATH", env_or("PATH", "/usr/bin:/bin")},
      {"DISPLAY", env_or("TD_E2E_DISPLAY", "")},
      {"HOME", (r / "home").string()},
      {"XDG_CONFIG_HOME", (r / "config").string()},
      {"XDG_DATA_HOME", (r / "data").string()},
      {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
      {"XDG_RUNTIME_DIR", (r / "runtime").string()},
      {"LANG", "C.UTF-8"},
      // No accessibility bus, no GPU: what a bare X server offers.
      {"NO_AT_BRIDGE", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      // Read only by the sanitizer build: the libraries' own leaks at exit (lsan.supp says which).
      {"LSAN_OPTIONS", "suppressions=" TD_E2E_LSAN_SUPPRESSIONS ":print_suppressions=0"},
      // The page checks for an update at start; a closed loopback port keeps that off the network.
      {"TD_TEST_UPDATE_FEED", "http://127.0.0.1:1/latest.json"},
  };
  const fs::path socket = r / "runtime/bus";
  write_file(r / "bus.conf", std::string(BUS_CONFIG_HEAD) + "  <listen>unix:path=" + socket.string() + "</listen>\n</busconfig>\n");
  auto daemon = on_path("dbus-daemon");
  if (!daemon) return;  // missing_piece() says so
  auto bus = spawn({*daemon, "--nofork", "--config-file=" + (r / "bus.conf").string()}, env, r / "out", "bus");
  if (!bus) return;
  bus_ = std::move(*bus);
  // The daemon creates its socket a moment after starting, so this waits up to 100 times 20 ms,
  // about two seconds.
  for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
  // Added after the bus was spawned, so everything started later finds it. save_password reads
  // this key with at(), which throws when the bus was never started.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
}

Status Desk::start_keyring() {
  auto daemon = on_path("gnome-keyring-daemon");
  if (!daemon) return fail("gnome-keyring-daemon is not installed (scripts/install-deps)");
  const fs::path r = root();
  fs::create_directories(r / "keyring");
  fs::permissions(r / "keyring", fs::perms::owner_all);
  // Only the daemon sees this changed copy. Its keyring files stay apart from the data folder that
  // holds the link catcher.
  Env keyring_env = env;
  keyring_env["XDG_DATA_HOME"] = (r / "keyring").string();
  // A fresh keyring unlocked with a throw-away password, in the foreground so it ends with the desk.
  keyring_ = TRY(spawn({"/bin/sh", "-c", "printf %s desk-keyring | \"$0\" --foreground --unlock --components=secrets",
                        *daemon},
                       keyring_env, r / "out", "keyring"));
  // A failed dbus-send counts as "not yet", so the loop goes on until the secrets name has an
  // owner, with about five seconds of pauses in all.
  for (int i = 0; i < 100; ++i) {
    auto owner = run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                          env);
    if (owner && owner->find("boolean true") != std::string::npos) return {};
    std::this_thread::sleep_for(50ms);
  }
  return fail("the keyring did not appear on the desk's bus");
}

Status Desk::save_connections(const std::vector<ConnectionProfile>& profiles) const {
  return save_profiles(config_dir(), profiles);
}

Status Desk::save_password(const ConnectionProfile& profile, const std::string& password) const {
  // The password is stored from this process, not a child, so its own bus address has to change;
  // the final 1 overwrites an address already set.
  if (::setenv("DBUS_SESSION_BUS_ADDRESS", env.at("DBUS_SESSION_BUS_ADDRESS").c_str(), 1) != 0) {
    return fail("cannot point the tests at the desk's bus");
  }
  // The qualifier is needed: a bare save_password would find this member function instead of the
  // free one.
  return td::save_password(profile.id, password);
}

std::vector<std::string> Desk::opened_links() const {
  std::vector<std::string> out;
  // Before the first link is opened the file does not exist, and the result is simply an empty
  // list.
  std::ifstream in(root() / "opened-links");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// ---- X windows -------------------------------------------------------------------------------

Result<std::string> find_window(const Env& env, const std::string& name, std::chrono::milliseconds limit) {
  // The anchors keep a longer title that merely contains the name from matching. --sync waits for
  // as long as it takes, so the limit is enforced by run_tool ending xdotool.
  return run_tool({"xdotool", "search", "--sync", "--limit", "1", "--onlyvisible", "--name", "^" + name + "$"}, env, limit);
}

Result<std::string> window_name(const Env& env, const std::string& window) {
  return run_tool({"xdotool", "getwindowname", window}, env);
}

Result<Geometry> window_geometry(const Env& env, const std::string& window) {
  const std::string text = TRY(run_tool({"xdotool", "getwindowgeometry", "--shell", window}, env));
  // Reads lines such as WIDTH=1200, where dropping six characters leaves 1200. A size that is not
  // printed stays 0.
  Geometry g;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
    if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
  }
  return g;
}

Status press_keys(const Env& env, const std::string& window, const std::vector<std::string>& keys) {
  // Without a window option xdotool sends keys to whichever window has the focus, so focusing has
  // to come first.
  TRY_STATUS(run_tool({"xdotool", "windowfocus", "--sync", window}, env));
  std::vector<std::string> args{"xdotool", "key", "--clearmodifiers", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  TRY_STATUS(run_tool(args, env));
  return {};
}

Status type_text(const Env& env, const std::string& window, const std::string& text) {
  TRY_STATUS(run_tool({"xdotool", "windowfocus", "--sync", window}, env));
  TRY_STATUS(run_tool({"xdotool", "type", "--delay", "20", text}, env));
  return {};
}

Status close_window(const Env& env, const std::string& window) {
  // `window` must be the decimal id that find_window returns, as std::stoul throws on text that
  // holds no number.
  if (!send_delete_window(env.at("DISPLAY").c_str(), std::stoul(window))) return fail("cannot open display " + env.at("DISPLAY"));
  return {};
}

Status save_screenshot(const Env& env, const std::string& window, const fs::path& png) {
  fs::create_directories(png.parent_path());
  if (!capture_window(env.at("DISPLAY").c_str(), std::stoul(window), png.c_str())) return fail("cannot save " + png.string());
  return {};
}

// ---- WebDriver -------------------------------------------------------------------------------

Result<Driver> Driver::start(const Desk& desk, const std::string& program) {
  // Any early return below drops `d` and with it the WebDriver process. The session id is still
  // empty until one is opened, so the destructor then sends no request.
  Driver d;
  const int port = free_port();
  d.base_ = "http://127.0.0.1:" + std::to_string(port);
  d.exit_file_ = desk.root() / "out/exit-code";
  // WebKitWebDriver ends the program it started with a signal; the wrapper passes that on and
  // keeps the program's own exit code.
  const fs::path wrapper = desk.root() / "run-program";
  // A signal makes the shell's first wait return early, with 143 for TERM, before the program has
  // ended. The loop waits again for as long as the child can be signalled, so the code written
  // last is the program's own.
  write_file(wrapper,
             "#!/bin/sh\n" + quote(program) + " \"$@\" &\nchild=$!\n"
             "trap 'kill -TERM $child 2>/dev/null' TERM INT\n"
             "wait $child; rc=$?\n"
             "while kill -0 $child 2>/dev/null; do wait $child; rc=$?; done\n"
             "echo $rc > " + quote(d.exit_file_.string()) + "\n",
             fs::perms::owner_all);
  auto driver_path = on_path("WebKitWebDriver");
  if (!driver_path) return fail("WebKitWebDriver is not installed");
  d.driver_ = TRY(spawn({*driver_path, "--port=" + std::to_string(port), "--host=127.0.0.1"}, desk.env,
                        desk.root() / "out", "webdriver"));
  // Until the driver listens, each status call fails; that is expected and retried every 100 ms
  // for up to 20 seconds.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!d.call("GET", "/status", "")) {
    if (std::chrono::steady_clock::now() >= until) return fail("WebKitWebDriver did not start: " + d.driver_.err());
    std::this_thread::sleep_for(100ms);
  }
  // The binary is the wrapper, not the program, since otherwise no exit code would be recorded.
  // The wrapper passes --automation on.
  const json::Value created = TRY(d.call(
      "POST", "/session",
      R"({"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":)" + quote(wrapper.string()) +
          R"(,"args":["--automation"]}}}})"));
  const json::Value* id = created.find("sessionId");
  if (id == nullptr || id->kind != json::Value::Kind::string) return fail("no session id in the driver's answer");
  // Set before the timeouts call, so the destructor also closes the session if that call fails.
  d.session_ = id->text;
  // A stuck script is given up after 60 seconds, below the 90 seconds the HTTP client waits, so
  // the driver's own message arrives instead of a bare client timeout.
  TRY_STATUS(d.call("POST", "/session/" + d.session_ + "/timeouts", R"({"script":60000})"));
  return d;
}

Driver::~Driver() {
  // The destructor body runs before the members go, so WebKitWebDriver is still there to end the
  // program. The outcome is dropped, as a destructor has nowhere to report it.
  if (!session_.empty()) (void)call("DELETE", "/session/" + session_, "");
}

// Sends one request and unwraps the "value" member that WebDriver puts around each answer. An
// answer that is not JSON, has no value or has a status other than 200 becomes an error naming the
// method and path.
Result<json::Value> Driver::call(const std::string& method, const std::string& path, const std::string& body) {
  auto client = TRY(net::build_client({.timeout = 90s, .connect_timeout = 5s}));
  net::Request request{.method = method, .url = base_ + path, .headers = {}, .body = body, .on_chunk = {}};
  if (method == "POST") request.headers.push_back({"Content-Type", "application/json"});
  const net::Response response = TRY(net::send(client, request));
  auto parsed = json::parse_value(response.body);
  if (!parsed) return fail(method + " " + path + ": " + std::to_string(response.status) + " " + response.body);
  const json::Value* value = parsed->find("value");
  if (value == nullptr) return fail(method + " " + path + ": no value in " + response.body);
  if (response.status != 200) {
    const json::Value* message = value->find("message");
    return fail(method + " " + path + ": " + (message != nullptr ? message->text : response.body));
  }
  // `value` points into `parsed`, which ends with this call, so a copy is returned.
  return *value;
}

Result<json::Value> Driver::execute(const std::string& body) {
  return call("POST", "/session/" + session_ + "/execute/sync", R"({"script":)" + quote(body) + R"(,"args":[]})");
}

// WebDriver passes its callback as the last argument; naming it `done` first lets the body call
// it.
Result<json::Value> Driver::execute_async(const std::string& body) {
  return call("POST", "/session/" + session_ + "/execute/async",
              R"({"script":)" + quote("const done = arguments[arguments.length - 1];\n" + body) + R"(,"args":[]})");
}

namespace {
// `args_json` goes in as it stands and must be valid JSON, while `cmd` is quoted here. The result
// has no closing semicolon, so callers can chain .then onto the promise.
std::string post_message(const std::string& cmd, const std::string& args_json) {
  return "window.webkit.messageHandlers.tunedesk.postMessage(JSON.stringify({cmd: " + quote(cmd) +
         ", args: " + args_json + "}))";
}
}  // namespace

Result<std::string> Driver::invoke(const std::string& cmd, const std::string& args_json) {
  // A rejection also calls done, so it comes back at once as a successful result with the text
  // "rejected by the channel: ..." instead of running into the script timeout. Callers have to
  // look at the text.
  const json::Value v = TRY(execute_async(post_message(cmd, args_json) +
                                          ".then(done, e => done('rejected by the channel: ' + e));"));
  if (v.kind != json::Value::Kind::string) return fail("the channel answered no text");
  return v.text;
}

Status Driver::invoke_later(const std::string& slot, const std::string& cmd, const std::string& args_json) {
  // The script returns null at once and the answer is stored on the page's window object later, so
  // loading another page before reading it loses it.
  TRY_STATUS(execute("window.tdAnswers = window.tdAnswers || {};\n" + post_message(cmd, args_json) +
                     ".then(v => { window.tdAnswers[" + quote(slot) + "] = v; }, e => { window.tdAnswers[" +
                     quote(slot) + "] = 'rejected by the channel: ' + e; });\nreturn null;"));
  return {};
}

Result<std::string> Driver::take_answer(const std::string& slot, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Reading leaves the answer in place, so a reused slot gives the older text until the new one
    // arrives; use a fresh slot for each request. An unanswered slot reads as null and is polled
    // again.
    const json::Value v = TRY(execute("return (window.tdAnswers || {})[" + quote(slot) + "] ?? null;"));
    if (v.kind == json::Value::Kind::string) return v.text;
    if (std::chrono::steady_clock::now() >= until) return fail("no answer for " + slot + " in time");
    std::this_thread::sleep_for(100ms);
  }
}

Result<std::string> Driver::shown_text(const std::string& selector, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // An element that is not laid out, as under display: none, has no client rectangles. Null
    // means keep polling, while a shown element with no text returns an empty string and ends the
    // wait.
    const json::Value v = TRY(execute("const e = document.querySelector(" + quote(selector) + ");\n"
                                      "if (!e || e.getClientRects().length === 0) return null;\n"
                                      "const s = getComputedStyle(e);\n"
                                      "return s.visibility === 'hidden' || s.opacity === '0' ? null : e.textContent;"));
    if (v.kind == json::Value::Kind::string) return v.text;
    if (std::chrono::steady_clock::now() >= until) return fail("nothing shown as " + selector + " in time");
    std::this_thread::sleep_for(100ms);
  }
}

Result<std::string> Driver::element(const std::string& selector) {
  const json::Value found = TRY(call("POST", "/session/" + session_ + "/element",
                                     R"({"using":"css selector","value":)" + quote(selector) + "}"));
  // This key is the fixed name under which the WebDriver standard returns an element reference.
  // When nothing matches, the driver answers with an error and the call above has already failed.
  const json::Value* id = found.find("element-6066-11e4-a52e-4f735466cecf");
  if (id == nullptr || id->kind != json::Value::Kind::string) return fail("no element " + selector);
  return id->text;
}

Status Driver::click(const std::string& selector) {
  // The element is looked up anew for each action, so a reference from before a redraw of the page
  // is not reused.
  const std::string id = TRY(element(selector));
  TRY_STATUS(call("POST", "/session/" + session_ + "/element/" + id + "/click", "{}"));
  return {};
}

Status Driver::fill(const std::string& selector, const std::string& text) {
  const std::string id = TRY(element(selector));
  // Sending text adds to what the field holds, so it is cleared first.
  TRY_STATUS(call("POST", "/session/" + session_ + "/element/" + id + "/clear", "{}"));
  TRY_STATUS(call("POST", "/session/" + session_ + "/element/" + id + "/value", R"({"text":)" + quote(text) + "}"));
  return {};
}

Result<long> Driver::element_screenshot(const std::string& selector, const fs::path& png) {
  const std::string id = TRY(element(selector));
  const json::Value shot = TRY(call("GET", "/session/" + session_ + "/element/" + id + "/screenshot", ""));
  if (shot.kind != json::Value::Kind::string) return fail("no screenshot of " + selector);
  fs::create_directories(png.parent_path());
  // The driver's answer is the picture as base64 text. Black is 0x000000, a valid colour equal to
  // 0, so only a negative number means failure.
  const long colour = save_png_main_colour(shot.text.c_str(), png.c_str());
  if (colour < 0) return fail("cannot read the screenshot of " + selector);
  return colour;
}

Result<std::string> Driver::page_url() {
  const json::Value v = TRY(call("GET", "/session/" + session_ + "/url", ""));
  return v.text;
}

Status Driver::set_window_size(int width, int height) {
  // Only the size is sent, which leaves the window's position alone.
  TRY_STATUS(call("POST", "/session/" + session_ + "/window/rect",
                  R"({"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) + "}"));
  return {};
}

std::optional<int> Driver::program_exit(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The file can exist but still be empty between the shell opening it and echo writing, so
    // empty counts as not ended. std::stoi stops at the newline: "0\n" gives 0. A program killed
    // by a signal shows the shell's 128 plus its number, such as 143 for TERM, not -1 as in
    // Process.
    if (auto text = td::testing::read_file(exit_file_); text && !text->empty()) return std::stoi(*text);
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace td::e2e
