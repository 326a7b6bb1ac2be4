#pragma once
// The page's one channel into the native side, without the window: reading a message, deciding
// who may send it, and routing it to the command table or to a plug-in operation. The window
// backend supplies what only it can do (dialogs, opening links, ending the process) as WindowOps.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_state.h"
#include "commands/command.h"
#include "commands/in_order.h"
#include "desk/dispatch.h"
#include "json/result.h"
#include "shell/app_context.h"
#include "shell/permissions.h"
#include "shell/updater.h"

namespace td::shell {

// The label of the window the page lives in.
inline constexpr std::string_view MAIN_WINDOW = "main";

// {"cmd": NAME, "args": {…}}; absent or null args are an empty object.
struct BridgeRequest {
  std::string cmd{};
  InvokeArgs args{};
};

// Errors read "invalid request: …".
[[nodiscard]] Result<BridgeRequest> read_bridge_request(std::string_view text);

struct FileFilter {
  std::string name{};
  std::vector<std::string> extensions{};  // without the dot; "*" matches every file
};

// plugin:dialog|message {message, title?, kind?, okLabel?, cancelLabel?}: answers the label of the
// button chosen; Escape or closing the box answers the cancel label.
struct MessageDialogRequest {
  std::string message{};
  std::string title{};
  std::string kind{"info"};  // "info", "warning" or "error"
  std::string ok_label{"OK"};
  std::string cancel_label{"Cancel"};
};

// plugin:dialog|open {title?, filters?, defaultPath?, multiple?, directory?}: the chosen path (a list
// when multiple) or null when cancelled.
struct OpenDialogRequest {
  std::string title{};
  std::vector<FileFilter> filters{};
  std::optional<std::string> default_path{};
  bool multiple = false;
  bool directory = false;
};

// plugin:dialog|save {title?, filters?, defaultPath?}: the chosen path or null; choosing an existing
// file asks before it is replaced.
struct SaveDialogRequest {
  std::string title{};
  std::vector<FileFilter> filters{};
  std::optional<std::string> default_path{};
};

// Argument errors read as the commands' own: "invalid args `{key}` for command `plugin:…`: …".
[[nodiscard]] Result<MessageDialogRequest> read_message_request(const InvokeArgs& args);
[[nodiscard]] Result<OpenDialogRequest> read_open_request(const InvokeArgs& args);
[[nodiscard]] Result<SaveDialogRequest> read_save_request(const InvokeArgs& args);
// plugin:process|exit {code?}: 0 when absent; a 32-bit signed integer otherwise.
[[nodiscard]] Result<int> read_exit_code(const InvokeArgs& args);

// Only web and contact addresses leave the program: http, https, mailto and tel. Anything else
// (file:, javascript:, a custom scheme, text that is no address) is refused.
[[nodiscard]] Status check_open_url(std::string_view url);

// A link click the page left to the web view. One with the primary button, without Alt or Meta,
// on a link that opens a new window or with Ctrl or Shift held, goes to the browser when open_url
// would take its address; any other click that leaves the page does nothing.
struct LinkClick {
  std::string_view url{};
  bool new_window = false;  // the link's target is "_blank" (or another window)
  unsigned button = 0;      // 1: the primary button
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};
[[nodiscard]] bool opens_in_browser(const LinkClick& click);

// What only the window can carry out. Each is called on the main loop; the dialogs answer later,
// through their Reply, once the user has chosen.
struct WindowOps {
  std::function<void(MessageDialogRequest, Reply)> message{};
  std::function<void(OpenDialogRequest, Reply)> open{};
  std::function<void(SaveDialogRequest, Reply)> save{};
  std::function<Status(const std::string& url)> open_url{};
  std::function<void(int code)> exit{};
  std::function<Status()> restart{};
};

// The updater as the page drives it: plugin:updater|check and |download_and_install run on threads
// of their own and answer through their Reply.
struct UpdaterBinding {
  std::vector<std::string> endpoints{};
  UpdatePolicy policy{};
  UpdateTarget target{};
  // The file an install replaces and a restart starts, found at start-up: once it has been
  // replaced, /proc/self/exe names a deleted file.
  std::filesystem::path executable{};
  // One download event (download_event_json) for the page's channel `channel`; called from the
  // download's thread.
  std::function<void(std::int64_t channel, std::string event_json)> send_event{};
};

// The update the last check found, under the handle (rid) the page was given for it.
struct UpdateHandles {
  std::mutex mutex{};
  std::int64_t last_rid = 0;
  std::optional<AvailableUpdate> last{};
};

// plugin:updater|check {timeout?}: milliseconds, 0 or more; one minute when absent, a day at most.
[[nodiscard]] Result<std::chrono::milliseconds> read_check_timeout(const InvokeArgs& args);

struct Bridge {
  const AppContext* context = nullptr;
  std::shared_ptr<AppState> state{};  // null until set-up has registered it
  // The window's: the table's inline commands (files, the keychain, analysis) run there, in the
  // order they came, so the main loop never waits on them. Null: on the calling thread.
  std::shared_ptr<InOrderRunner> in_order{};
  WindowOps window{};
  UpdaterBinding updater{};
  std::shared_ptr<UpdateHandles> updates = std::make_shared<UpdateHandles>();
};

// Rewrites every non-ASCII character of a JSON text as a \uXXXX escape (a surrogate pair beyond
// U+FFFF), in place: the text parses to the same value, and the web view can take an all-ASCII
// text as one byte a character, where a single "…" would otherwise make it read the whole answer
// into a buffer twice its size. A text that is not well-formed UTF-8 is left as it is.
void escape_non_ascii(std::string& json_text);

// Text for a message from anything but the app's own page.
[[nodiscard]] std::string foreign_page_text(std::string_view page_url);

// Answers one message of the page exactly once through `reply`: from the calling thread, or later
// (a dialog, a task command's own thread). `caller` names the window and the address of the page
// that sent it; only the app's own page is heard. "plugin:…" names go through the allow-list and
// the plug-in operations; every other name through the command table.
void handle_page_message(const Bridge& bridge, std::string_view text, const Caller& caller, Reply reply) noexcept;

}  // namespace td::shell
