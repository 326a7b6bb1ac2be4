// td_bench_window [--program PATH] [--limit SECONDS] [TABLES...]: the real window on generated
// PostgreSQL snapshot files (2,000, 20,000 and 100,000 tables unless others are given), driven as a
// user would: each file is opened through the open chooser, then one severity chip is clicked and
// "All" again, then Settings and Back. Prints, per file, the times from the chooser's answer to the
// list drawn, of each click to its view drawn, the largest stall of the program's main loop and of
// the page's frames, and both processes' peak memory. It measures; it never fails on a figure.
//
// Needs an X server (TD_E2E_DISPLAY) and WebKitWebDriver: bench/window_bench.sh starts Xvfb and
// runs this. PATH defaults to the test program of this build, so an older build's program can be
// measured with the same driver.
//
// How it measures:
// - page times are taken in the page (performance.now()): a click is "drawn" at the second
//   animation frame after the view shows what it should, so the frame with it has been painted;
//   the chooser's answer is when the page's request for the open dialog resolves, the analysis's
//   when the last piece of its answer has arrived.
// - the program's main loop is pinged the way a window manager does (_NET_WM_PING, which GTK
//   answers from its event loop) every 10 ms; the longest wait for an answer is its stall.
// - peak memory is VmHWM of the program and of its web process, read before the program ends.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "generated_snapshot.h"
#include "json/value.h"
#include "snapshot/file.h"
#include "support/temp_folder.h"

// Last: its macros (Status, Bool, None) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using td::e2e::Desk;
using td::e2e::Driver;
using Clock = std::chrono::steady_clock;

// ---- the program's main loop ------------------------------------------------------------------

class MainLoopProbe {
 public:
  MainLoopProbe(const std::string& display, unsigned long window) : window_(window) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ != nullptr) thread_ = std::thread([this] { run(); });
  }
  MainLoopProbe(const MainLoopProbe&) = delete;
  MainLoopProbe& operator=(const MainLoopProbe&) = delete;
  ~MainLoopProbe() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  [[nodiscard]] bool running() const { return display_ != nullptr; }

  // The longest wait for an answer since the last call, a wait still under way included.
  [[nodiscard]] double take_max_ms() {
    const std::lock_guard lock(mutex_);
    double out = max_ms_;
    if (waiting_since_) out = std::max(out, ms_since(*waiting_since_));
    max_ms_ = 0;
    return out;
  }

 private:
  static double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }

  void run() {
    const Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    long serial = 0;
    while (!stop_) {
      ++serial;
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping);
      event.xclient.data.l[1] = serial;
      event.xclient.data.l[2] = static_cast<long>(window_);
      XSendEvent(display_, window_, False, NoEventMask, &event);
      XFlush(display_);
      const auto sent = Clock::now();
      {
        const std::lock_guard lock(mutex_);
        waiting_since_ = sent;
      }
      bool answered = false;
      while (!answered && !stop_) {
        while (!answered && XPending(display_) > 0) {
          XEvent in{};
          XNextEvent(display_, &in);
          answered = in.type == ClientMessage && in.xclient.message_type == protocols &&
                     static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == serial;
        }
        if (answered) break;
        pollfd fd{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        (void)::poll(&fd, 1, 50);
      }
      {
        const std::lock_guard lock(mutex_);
        if (answered) max_ms_ = std::max(max_ms_, ms_since(sent));
        waiting_since_.reset();
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  unsigned long window_;
  Display* display_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  double max_ms_ = 0;
  std::optional<Clock::time_point> waiting_since_;
  std::thread thread_;
};

// ---- processes --------------------------------------------------------------------------------

// A number the page returned (JSON integers and floats both), or none.
std::optional<double> number_of(const td::Result<td::json::Value>& v) {
  if (!v) return std::nullopt;
  switch (v->kind) {
    case td::json::Value::Kind::floating:
      return v->f64;
    case td::json::Value::Kind::integer:
      return v->int_form == td::json::Value::IntForm::negative_integer ? static_cast<double>(v->i64)
                                                                        : static_cast<double>(v->u64);
    default:
      return std::nullopt;
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<long> status_kb(pid_t pid, const std::string& key) {
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key + ":")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return std::nullopt;
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The program started for `desk`: its file is `program` and its home the desk's.
std::optional<pid_t> find_program(const std::string& program, const Desk& desk) {
  std::error_code ec;
  const fs::path wanted = fs::canonical(program, ec);
  const std::string home = "HOME=" + (desk.root() / "home").string();
  for (const pid_t pid : all_pids()) {
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || exe != wanted) continue;
    const std::string env = read_text("/proc/" + std::to_string(pid) + "/environ");
    if (env.find(home + '\0') != std::string::npos) return pid;
  }
  return std::nullopt;
}

// The web process under `program`, however deep (a sandbox may stand between them).
std::optional<pid_t> find_web_process(pid_t program) {
  for (const pid_t pid : all_pids()) {
    const std::string comm = read_text("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.starts_with("WebKitWebProces")) continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == program) return pid;
    }
  }
  return std::nullopt;
}

// ---- the page ---------------------------------------------------------------------------------

// Installed once the page has loaded: the time the open dialog's request resolves, the frame that
// has drawn the list after it, and a frame meter whose largest gap between two frames is read and
// reset per step.
constexpr const char* PAGE_PROBES = R"(
const b = window.__tdBench = { chosen: null, answered: null, listSeen: null, listDrawn: null, maxGap: 0,
                               last: performance.now() };
const handler = window.webkit.messageHandlers.tunedesk;
const post = handler.postMessage.bind(handler);
handler.postMessage = (text) => {
  const cmd = JSON.parse(text).cmd;
  const p = post(text);
  if (cmd === 'plugin:dialog|open') p.then(() => { b.chosen = performance.now(); });
  if (cmd === 'analyse_snapshot_file') p.then(() => { b.answered = performance.now(); });
  return p;
};
// A long answer comes in pieces after its first reply: the analysis has answered with the last one
// that arrives before the list shows.
const pieces = window.webkit.messageHandlers.tunedesk_piece;
if (pieces) {
  const postPiece = pieces.postMessage.bind(pieces);
  pieces.postMessage = (message) => {
    const p = postPiece(message);
    if (b.listSeen === null) p.then(() => { if (b.answered !== null) b.answered = performance.now(); });
    return p;
  };
}
(function frame(now) {
  b.maxGap = Math.max(b.maxGap, now - b.last);
  b.last = now;
  // Seen at one frame's start, so drawn by the next one's.
  if (b.listSeen !== null && b.listDrawn === null) b.listDrawn = now;
  if (b.chosen !== null && b.listSeen === null && document.querySelector('main .title') !== null) b.listSeen = now;
  requestAnimationFrame(frame);
})(performance.now());
return handler.postMessage !== post;
)";

// Starts watching for `ready` (a JavaScript condition) after `action` (statements); the result
// lands in __tdBench.step as {start, drawn}.
std::string step_script(const std::string& action, const std::string& ready) {
  return "const b = window.__tdBench; b.step = { start: performance.now(), drawn: null }; b.maxGap = 0;\n"
         "b.last = performance.now();\n" +
         action +
         "\n(function wait() {\n"
         "  if (" + ready + ") requestAnimationFrame(() => requestAnimationFrame(() => { b.step.drawn = performance.now(); }));\n"
         "  else requestAnimationFrame(wait);\n"
         "})();\nreturn true;";
}

constexpr const char* LIST_SHOWN = "document.querySelector('main .title') !== null";

struct Figures {
  std::optional<double> answer_s, list_s, narrow_ms, widen_ms, settings_ms, back_ms;
  std::string narrow_chip, findings;
  double loop_stall_ms = 0, frame_gap_ms = 0;
  std::optional<long> program_kb, web_kb;
  std::string note;
};

// Polls `expression` (a number or null) until it is a number or `limit` has passed. A page that is
// busy holds the driver's call, which then fails or comes back late; both just mean "not yet".
std::optional<double> wait_number(Driver& driver, const std::string& expression, Clock::time_point until) {
  while (Clock::now() < until) {
    if (auto n = number_of(driver.execute("return " + expression + ";"))) return n;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::string fmt(const std::optional<double>& v, const char* unit, const char* format) {
  if (!v) return "—";
  char buf[64];
  std::snprintf(buf, sizeof buf, format, *v);
  return std::string(buf) + unit;
}

std::string gb(const std::optional<long>& kb) {
  if (!kb) return "?";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(*kb) / 1048576.0);
  return buf;
}

// Types `path` into the open chooser and takes it, as the window tests do; `before_taking` runs
// just before the keys that take it.
template <class F>
bool choose_file(const Desk& desk, const fs::path& path, F before_taking) {
  const auto chooser = td::e2e::find_window(desk.env, "Open");
  if (!chooser) return false;
  if (!td::e2e::press_keys(desk.env, *chooser, {"ctrl+l"})) return false;
  if (!td::e2e::type_text(desk.env, *chooser, path.string())) return false;
  std::this_thread::sleep_for(1s);
  before_taking();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!td::e2e::press_keys(desk.env, *chooser, {"End", "Return"})) return false;
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
      if (!td::e2e::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Open$"}, desk.env, 2s)) return true;
      std::this_thread::sleep_for(100ms);
    }
  }
  return false;
}

Figures measure(const std::string& program, const fs::path& file, std::chrono::seconds limit) {
  Figures f;
  Desk desk;
  auto started = Driver::start(desk, program);
  if (!started) {
    f.note = "cannot start: " + started.error();
    return f;
  }
  Driver& driver = *started;
  if (!driver.shown_text("main .empty h1")) {
    f.note = "the page did not show its empty state";
    return f;
  }
  const auto pid = find_program(program, desk);
  const auto window = td::e2e::find_window(desk.env, "Quarl Tunedesk");
  std::optional<MainLoopProbe> probe;
  if (window) probe.emplace(desk.env.at("DISPLAY"), std::stoul(*window));
  auto probes = driver.execute(PAGE_PROBES);
  if (!probes || !probes->boolean) {
    f.note = "cannot watch the page's channel";
    return f;
  }

  auto take_gaps = [&] {
    if (probe) f.loop_stall_ms = std::max(f.loop_stall_ms, probe->take_max_ms());
    if (auto gap = number_of(driver.execute("const g = window.__tdBench.maxGap; window.__tdBench.maxGap = 0; return g;")))
      f.frame_gap_ms = std::max(f.frame_gap_ms, *gap);
  };

  // Open: from the chooser's answer to the list drawn.
  const auto reset_probe = [&] {
    if (probe) (void)probe->take_max_ms();
  };
  if (!driver.click("main .empty button:not(.primary)") || !choose_file(desk, file, reset_probe)) {
    f.note = "the open chooser did not take the file";
    return f;
  }
  const auto until = Clock::now() + limit;
  if (auto drawn = wait_number(driver, "window.__tdBench.listDrawn", until)) {
    const auto chosen = number_of(driver.execute("return window.__tdBench.chosen;"));
    const auto answered = number_of(driver.execute("return window.__tdBench.answered;"));
    if (chosen) {
      f.list_s = (*drawn - *chosen) / 1000.0;
      if (answered) f.answer_s = (*answered - *chosen) / 1000.0;
    }
  } else {
    f.note = "the list was not drawn within the limit";
  }
  take_gaps();

  // One click, timed to its view drawn; false when it did not come within the limit.
  auto click = [&](const std::string& action, const std::string& ready, std::optional<double>& out) {
    if (probe) (void)probe->take_max_ms();
    if (!driver.execute(step_script(action, ready))) return false;
    const auto drawn = wait_number(driver, "window.__tdBench.step.drawn", Clock::now() + limit);
    if (!drawn) return false;
    if (const auto start = number_of(driver.execute("return window.__tdBench.step.start;"))) out = *drawn - *start;
    take_gaps();
    return true;
  };

  if (f.list_s) {
    if (auto all = driver.execute("return document.querySelector('.filters .chip').textContent;");
        all && all->kind == td::json::Value::Kind::string)
      f.findings = all->text;
    auto chip = driver.execute("const c = document.querySelector('.filters .chip[class*=\"sev-\"]'); return c ? c.textContent : null;");
    if (chip && chip->kind == td::json::Value::Kind::string) f.narrow_chip = chip->text;
    // A windowed list holds only the cards near the view; each card carries the list's length.
    const std::string count =
        "((c) => c && c.hasAttribute('aria-setsize') ? Number(c.getAttribute('aria-setsize')) : "
        "document.querySelectorAll('main .title').length)(document.querySelector('main article.card'))";
    bool ok = click("window.__tdCount = " + count + "; document.querySelector('.filters .chip[class*=\"sev-\"]').click();",
                    "document.querySelector('.filters .chip[class*=\"sev-\"]').classList.contains('on') && " + count +
                        " !== window.__tdCount",
                    f.narrow_ms) &&
              click("window.__tdCount = " + count + "; document.querySelector('.filters .chip').click();",
                    "document.querySelector('.filters .chip').classList.contains('on') && " + count + " !== window.__tdCount",
                    f.widen_ms) &&
              click("document.querySelector('aside .build button.link').click();",
                    "document.querySelector('section.settings') !== null", f.settings_ms) &&
              click("[...document.querySelectorAll('section.settings button')].find(b => b.textContent === 'Back').click();",
                    LIST_SHOWN, f.back_ms);
    if (!ok) f.note = "a click was not drawn within the limit";
  }

  if (pid) {
    f.program_kb = status_kb(*pid, "VmHWM");
    if (const auto web = find_web_process(*pid)) f.web_kb = status_kb(*web, "VmHWM");
  }
  if (!probe || !probe->running()) f.note += " (the main loop was not probed)";
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = td::e2e::test_program();
  std::chrono::seconds limit{120};
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--limit" && i + 1 < argc) {
      limit = std::chrono::seconds(std::strtol(argv[++i], nullptr, 10));
    } else if (const long n = std::strtol(arg.c_str(), nullptr, 10); n > 0) {
      sizes.push_back(n);
    } else {
      std::fputs("usage: td_bench_window [--program PATH] [--limit SECONDS] [TABLES...]\n", stderr);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {2000, 20000, 100000};
  if (auto why = td::e2e::missing_piece()) {
    std::fprintf(stderr, "%s\n", why->c_str());
    return 1;
  }

  td::testing::TempFolder dir("tunedesk-window-bench");
  std::printf("program: %s (each step waits at most %lld s)\n", program.c_str(), static_cast<long long>(limit.count()));
  std::fflush(stdout);
  for (const long tables : sizes) {
    const fs::path file = dir.path() / ("generated-" + std::to_string(tables) + ".json");
    {
      const auto bytes = td::encode_snapshot_file(td::bench::generated_snapshot(td::Engine::postgres, tables));
      if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().c_str());
        return 1;
      }
      std::ofstream(file, std::ios::binary) << *bytes;
    }
    const Figures f = measure(program, file, limit);
    std::printf("%ld tables (%s, file %.1f MB)%s%s\n", tables, f.findings.empty() ? "findings ?" : f.findings.c_str(),
                static_cast<double>(fs::file_size(file)) / 1e6, f.note.empty() ? "" : ": ", f.note.c_str());
    std::printf("  chooser's answer to: analysis answered %s, list drawn %s\n", fmt(f.answer_s, " s", "%.2f").c_str(),
                fmt(f.list_s, " s", "%.2f").c_str());
    std::printf("  clicks drawn: severity %s %s, All %s, Settings %s, Back %s\n", f.narrow_chip.c_str(),
                fmt(f.narrow_ms, " ms", "%.0f").c_str(), fmt(f.widen_ms, " ms", "%.0f").c_str(),
                fmt(f.settings_ms, " ms", "%.0f").c_str(), fmt(f.back_ms, " ms", "%.0f").c_str());
    std::printf("  largest stall: program's main loop %.0f ms, page's frames %.0f ms\n", f.loop_stall_ms, f.frame_gap_ms);
    std::printf("  peak memory: program %s, web process %s\n", gb(f.program_kb).c_str(), gb(f.web_kb).c_str());
    std::fflush(stdout);
    fs::remove(file);
  }
  return 0;
}
