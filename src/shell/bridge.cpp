/*
 * Parses a page message into a command name and arguments, checks who sent it, and routes it to
 * the command table or, for "plugin:" names, through the permission check to a plug-in operation.
 * Dialogs hand the Reply on to the window, updater calls hand it to a thread of their own, and the
 * remaining plug-in operations are answered before the call returns. A check and a later install
 * share the update handles under a mutex: the check stores what it found under a new rid, and the
 * install must present that rid. Arguments are read into typed requests before any operation acts
 * on them.
 */
#include "shell/bridge.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>

#include "json/record.h"
#include "json/text.h"
#include "json/utf8.h"
#include "json/value.h"

namespace td::shell {
namespace {

using json::Value;



// A key that may be absent (or null): none then, else read as T with the argument error texts.
template <class T>
Result<std::optional<T>> optional_arg(const InvokeArgs& raw, const CommandArgs& args, std::string_view key) {
  // A byte payload has no named fields, so every key counts as absent there. A value of the wrong
  // type is still an error, not an absence.
  const Value* v = raw.is_bytes ? nullptr : raw.object.find(key);
  if (v == nullptr || v->kind == Value::Kind::null) return std::optional<T>{};
  return std::optional<T>(TRY(args.decode<T>(key)));
}

Result<std::vector<FileFilter>> read_filters(const Value& v) {
  if (v.kind != Value::Kind::array) return fail(json::invalid_type(v, "a sequence"));
  std::vector<FileFilter> out;
  for (const Value& item : v.items) {
    if (item.kind != Value::Kind::object) return fail(json::invalid_type(item, "a filter object"));
    // A filter without `name` keeps an empty one, but one bad item or a missing `extensions` fails
    // the whole list.
    FileFilter filter;
    if (const Value* name = item.find("name"); name != nullptr) filter.name = TRY(json::from_value<std::string>(*name));
    const Value* extensions = item.find("extensions");
    if (extensions == nullptr) return fail("missing field `extensions`");
    filter.extensions = TRY(json::from_value<std::vector<std::string>>(*extensions));
    out.push_back(std::move(filter));
  }
  return out;
}

Result<std::vector<FileFilter>> optional_filters(const InvokeArgs& raw, const CommandArgs& args) {
  const Value* v = raw.is_bytes ? nullptr : raw.object.find("filters");
  if (v == nullptr || v->kind == Value::Kind::null) return std::vector<FileFilter>{};
  return args.read_with("filters", read_filters);
}

// Expects a character already passed through ascii_lower; a capital letter is refused here.
bool is_lower_scheme_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string refused_url_text(std::string_view url) {
  return "Not allowed to open url " + std::string(url) + ": only http, https, mailto and tel addresses are opened";
}

// The last stop of route_plugin, reached only after the permission and availability checks, for
// operations that can answer on the calling thread.
Answer answer_plugin_sync(const Bridge& bridge, std::string_view key, const InvokeArgs& raw) {
  const CommandArgs args(key, raw);
  if (key == "plugin:opener|open_url") {
    const std::string url = TRY(args.text("url"));
    TRY_STATUS(check_open_url(url));
    // Calling an empty std::function throws, so a hook the window has not set is answered as not
    // available.
    if (!bridge.window.open_url) return fail(not_available_text(key));
    TRY_STATUS(bridge.window.open_url(url));
    return answer_null();
  }
  if (key == "plugin:process|exit") {
    const int code = TRY(read_exit_code(raw));
    if (!bridge.window.exit) return fail(not_available_text(key));
    bridge.window.exit(code);
    return answer_null();
  }
  if (key == "plugin:process|restart") {
    if (!bridge.window.restart) return fail(not_available_text(key));
    TRY_STATUS(bridge.window.restart());
    return answer_null();
  }
  // plugin:updater|download and |install (the page uses download_and_install) and anything else
  // allowed that this platform does not carry out.
  if (key.starts_with("plugin:app|") || key == "plugin:window|title") return answer_context_query(*bridge.context, key);
  return fail(not_available_text(key));
}

constexpr std::chrono::minutes DEFAULT_CHECK_TIMEOUT{1};
constexpr std::chrono::hours MAX_CHECK_TIMEOUT{24};

// Runs `body` on a thread of its own, so a slow feed or a long download never holds the main loop.
template <class Body>
void run_off_loop(std::string_view key, Reply& reply, Body body) noexcept {
  // The callback keeps only a view of `key`, so the key must outlive the call; both callers pass a
  // literal. A null error stands for a failed allocation, otherwise it says why the thread did not
  // start.
  answer_on_own_thread(reply, std::move(body), [key](const std::system_error* e) noexcept -> Answer {
    if (e == nullptr) return fail(OUT_OF_MEMORY);
    // Building the message allocates and the callback is noexcept, so a throw here must end in the
    // fixed text.
    try {
      return fail(std::string(key) + ": a thread cannot be started: " + e->what());
    } catch (...) {
      return fail(OUT_OF_MEMORY);
    }
  });
}

// {rid, version, currentVersion, notes, date}: the handle the page downloads the update by.
std::string update_handle_json(std::int64_t rid, const AvailableUpdate& update) {
  std::string out = R"({"rid":)";
  json::write_i64(out, rid);
  out += R"(,"version":)";
  json::write_string(out, update.version);
  out += R"(,"currentVersion":)";
  json::write_string(out, update.current_version);
  out += R"(,"notes":)";
  json::write_string(out, update.notes);
  out += R"(,"date":)";
  json::write_string(out, update.date);
  out += '}';
  return out;
}

void check_update(const Bridge& bridge, const InvokeArgs& args, Reply& reply) {
  // Read before a thread is started, so a bad time-out is answered at once.
  auto timeout = read_check_timeout(args);
  if (!timeout) return deliver(reply, fail(timeout.error()));
  // The body holds copies and a shared pointer to the handles, never a reference to `bridge`, so
  // the thread does not depend on the bridge staying in place.
  run_off_loop("plugin:updater|check", reply,
               [updater = bridge.updater, handles = bridge.updates, current = bridge.context->package.version,
                timeout = *timeout]() -> Answer {
                 auto found = TRY(check_for_update(updater.endpoints, current, updater.target, updater.policy, timeout));
                 // Finding nothing leaves the previous handle valid, so its rid can still be
                 // installed.
                 if (!found) return answer_null();
                 std::int64_t rid = 0;
                 {
                   const std::lock_guard lock(handles->mutex);
                   // The rid and the update change under one lock, so a reader never pairs one
                   // check's rid with another's update. The first rid is 1; after a second check
                   // gives 2, an install asking for 1 is refused.
                   rid = ++handles->last_rid;
                   handles->last = *found;
                 }
                 // Uses the local result, as another check may have replaced the stored one once
                 // the lock was released.
                 return update_handle_json(rid, *found);
               });
}

void install_update(const Bridge& bridge, const InvokeArgs& raw, Reply& reply) {
  constexpr std::string_view KEY = "plugin:updater|download_and_install";
  const CommandArgs args(KEY, raw);
  auto rid = args.decode<std::int64_t>("rid");
  if (!rid) return deliver(reply, fail(rid.error()));
  auto channel = args.decode<std::int64_t>("onEvent");
  if (!channel) return deliver(reply, fail(channel.error()));
  // Copied out under the lock, so the mutex is not held during the download and a later check
  // cannot change what is being installed.
  std::optional<AvailableUpdate> update;
  {
    const std::lock_guard lock(bridge.updates->mutex);
    if (bridge.updates->last && bridge.updates->last_rid == *rid) update = bridge.updates->last;
  }
  if (!update) return deliver(reply, fail("No update is known under rid " + std::to_string(*rid) + "; check for updates again."));
  if (bridge.updater.executable.empty()) {
    return deliver(reply, fail("The program's own file cannot be found, so no update can be installed."));
  }
  run_off_loop(KEY, reply, [updater = bridge.updater, update = std::move(*update), channel = *channel]() -> Answer {
    const DownloadProgress progress = [&](const DownloadEvent& event) {
      // Progress is optional: with no send_event set, the install runs without reporting it.
      if (updater.send_event) updater.send_event(channel, download_event_json(event));
    };
    TRY_STATUS(download_and_install(update, updater.executable, updater.policy, progress));
    return answer_null();
  });
}

void route_plugin(const Bridge& bridge, const BridgeRequest& request, const Caller& caller, Reply& reply) {
  const std::string_view key = request.cmd;
  // Permission comes before availability, so a caller that is not allowed gets the refusal even
  // for an operation this platform lacks.
  if (auto allowed = check_operation(bridge.context->permissions, key, caller); !allowed) {
    deliver(reply, fail(allowed.error()));
    return;
  }
  if (!is_available(key)) {
    deliver(reply, fail(not_available_text(key)));
    return;
  }
  if (key == "plugin:dialog|message") {
    auto req = read_message_request(request.args);
    // Bad arguments are reported ahead of a missing dialog hook. The reply is moved only after
    // both tests pass, so it can still be delivered here; the open and save branches follow the
    // same order.
    if (!req || !bridge.window.message) return deliver(reply, req ? fail(not_available_text(key)) : fail(req.error()));
    bridge.window.message(std::move(*req), std::move(reply));
    return;
  }
  if (key == "plugin:dialog|open") {
    auto req = read_open_request(request.args);
    if (!req || !bridge.window.open) return deliver(reply, req ? fail(not_available_text(key)) : fail(req.error()));
    bridge.window.open(std::move(*req), std::move(reply));
    return;
  }
  if (key == "plugin:dialog|save") {
    auto req = read_save_request(request.args);
    if (!req || !bridge.window.save) return deliver(reply, req ? fail(not_available_text(key)) : fail(req.error()));
    bridge.window.save(std::move(*req), std::move(reply));
    return;
  }
  if (key == "plugin:updater|check") return check_update(bridge, request.args, reply);
  if (key == "plugin:updater|download_and_install") return install_update(bridge, request.args, reply);
  deliver(reply, answer_plugin_sync(bridge, key, request.args));
}

}  // namespace

Result<BridgeRequest> read_bridge_request(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return fail("invalid request: " + parsed.error());
  const Value* cmd = parsed->find("cmd");
  if (parsed->kind != Value::Kind::object || cmd == nullptr || cmd->kind != Value::Kind::string)
    return fail("invalid request: expected an object with a string `cmd`");
  BridgeRequest out;
  out.cmd = cmd->text;
  if (const Value* given = parsed->find("args"); given != nullptr && given->kind != Value::Kind::null) {
    if (given->kind != Value::Kind::object) return fail("invalid request: `args` must be an object");
    out.args.object = *given;
  } else {
    // Sets the kind explicitly, so the readers look up keys in an empty object when `args` is
    // absent or null.
    out.args.object.kind = Value::Kind::object;
  }
  return out;
}

Result<MessageDialogRequest> read_message_request(const InvokeArgs& raw) {
  const CommandArgs args("plugin:dialog|message", raw);
  MessageDialogRequest out;
  out.message = TRY(args.text("message"));
  // An absent optional text leaves the default set in the struct, here and for the fields below.
  if (auto title = TRY(args.optional_text("title"))) out.title = std::move(*title);
  if (auto kind = TRY(args.optional_text("kind"))) {
    if (*kind != "info" && *kind != "warning" && *kind != "error")
      return fail(args.invalid("kind", "unknown variant `" + *kind + "`, expected one of `info`, `warning`, `error`"));
    out.kind = std::move(*kind);
  }
  if (auto ok = TRY(args.optional_text("okLabel"))) out.ok_label = std::move(*ok);
  if (auto cancel = TRY(args.optional_text("cancelLabel"))) out.cancel_label = std::move(*cancel);
  return out;
}

Result<OpenDialogRequest> read_open_request(const InvokeArgs& raw) {
  const CommandArgs args("plugin:dialog|open", raw);
  OpenDialogRequest out;
  if (auto title = TRY(args.optional_text("title"))) out.title = std::move(*title);
  out.filters = TRY(optional_filters(raw, args));
  // Stays optional, so an absent path can be told from an empty one, unlike the title.
  out.default_path = TRY(args.optional_text("defaultPath"));
  out.multiple = TRY(optional_arg<bool>(raw, args, "multiple")).value_or(false);
  out.directory = TRY(optional_arg<bool>(raw, args, "directory")).value_or(false);
  return out;
}

Result<SaveDialogRequest> read_save_request(const InvokeArgs& raw) {
  const CommandArgs args("plugin:dialog|save", raw);
  SaveDialogRequest out;
  if (auto title = TRY(args.optional_text("title"))) out.title = std::move(*title);
  out.filters = TRY(optional_filters(raw, args));
  out.default_path = TRY(args.optional_text("defaultPath"));
  return out;
}

Result<int> read_exit_code(const InvokeArgs& raw) {
  const CommandArgs args("plugin:process|exit", raw);
  // Read as 64 bits first, so a value such as 4294967296 is refused below instead of being cut
  // down to 0 by the cast.
  const std::int64_t code = TRY(optional_arg<std::int64_t>(raw, args, "code")).value_or(0);
  if (code < INT32_MIN || code > INT32_MAX) return fail(args.invalid("code", "the exit code must fit in 32 bits"));
  return static_cast<int>(code);
}

Result<std::chrono::milliseconds> read_check_timeout(const InvokeArgs& raw) {
  const CommandArgs args("plugin:updater|check", raw);
  const auto ms = TRY(optional_arg<std::int64_t>(raw, args, "timeout"));
  // Only an absent or null time-out gets the default; an explicit 0 is passed on as 0. A value of
  // 90000000 (25 hours) comes back as 86400000.
  if (!ms) return std::chrono::milliseconds(DEFAULT_CHECK_TIMEOUT);
  if (*ms < 0) return fail(args.invalid("timeout", "the time-out must be 0 or more milliseconds"));
  // Held to a day, so the check's deadline stays within the clock's range.
  return std::min(std::chrono::milliseconds(*ms), std::chrono::milliseconds(MAX_CHECK_TIMEOUT));
}

// Compares a lower-cased copy of the scheme, so "HTTPS" passes as "https"; the address itself is
// not changed. Every path that matches no listed scheme ends in the refusal.
Status check_open_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  // Without a colon, or with nothing before it, there is no scheme to judge.
  if (colon == std::string_view::npos || colon == 0) return fail(refused_url_text(url));
  std::string scheme;
  for (const char c : url.substr(0, colon)) {
    const char lower = ascii_lower(c);
    if (!is_lower_scheme_char(lower)) return fail(refused_url_text(url));
    scheme.push_back(lower);
  }
  // Spaces and control characters have no place in an address and could split it for the opener.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return fail(refused_url_text(url));
  const std::string_view rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//")) return fail(refused_url_text(url));
    // For "//host/x" the search stops at 6, giving four characters, "host". With no delimiter,
    // npos - 2 is still longer than the text and substr stops at its end. "///x" gives an empty
    // host and is refused.
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (authority.empty()) return fail(refused_url_text(url));
    return {};
  }
  if (scheme == "mailto" || scheme == "tel") {
    if (rest.empty()) return fail(refused_url_text(url));
    return {};
  }
  return fail(refused_url_text(url));
}

bool opens_in_browser(const LinkClick& click) {
  // Alt or Meta rules a click out even when Ctrl or Shift is held too.
  if (click.button != 1 || click.alt || click.meta) return false;
  if (!click.new_window && !click.ctrl && !click.shift) return false;
  return check_open_url(click.url).has_value();
}

// Works in two passes: the first validates the text and measures the growth, the second rewrites
// from the back. In valid JSON non-ASCII characters stand only inside strings, where an escape is
// allowed.
void escape_non_ascii(std::string& text) {
  const std::size_t size = text.size();
  std::size_t first = 0;
  while (first < size && static_cast<unsigned char>(text[first]) < 0x80) ++first;
  if (first == size) return;
  // How much it grows: six bytes for a character within U+FFFF, twelve beyond.
  std::size_t grows = 0;
  for (std::size_t i = first; i < size;) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = json::detail::utf8_sequence_length(text, i);
    // Malformed input is found before anything is written, so returning here leaves the text
    // untouched.
    if (length == 0) return;
    // A two-byte character grows by 4, a three-byte one by 3 and a four-byte one by 8.
    grows += (length == 4 ? 12 : 6) - length;
    i += length;
  }
  text.resize(size + grows);
  // From the back, so every byte moves once and the bytes before the first character stay put.
  static constexpr char HEX[] = "0123456789abcdef";
  // Taken after the resize, which may move the buffer.
  char* d = text.data();
  std::size_t read = size;
  std::size_t write = size + grows;
  const auto put_escape = [&](std::uint32_t unit) {
    write -= 6;
    d[write] = '\\';
    d[write + 1] = 'u';
    for (int k = 0; k < 4; ++k) d[write + 2 + static_cast<std::size_t>(k)] = HEX[(unit >> (12 - 4 * k)) & 0xf];
  };
  // The gap between `write` and `read` is the growth still to come, so unread bytes are never
  // overwritten. It closes at the first non-ASCII character, and all before that is already in
  // place.
  while (write != read) {
    const auto c = static_cast<unsigned char>(d[read - 1]);
    if (c < 0x80) {
      d[--write] = d[--read];
      continue;
    }
    // Steps back over continuation bytes (10xxxxxx) to the lead byte; the first pass has made sure
    // there is one.
    std::size_t start = read - 1;
    while ((static_cast<unsigned char>(d[start]) & 0xc0) == 0x80) --start;
    const auto lead = static_cast<unsigned char>(d[start]);
    const std::size_t length = read - start;
    // Keeps the lead byte's payload bits, five, four or three by length; each continuation byte
    // then adds six.
    std::uint32_t code = lead & (length == 2 ? 0x1fu : length == 3 ? 0x0fu : 0x07u);
    for (std::size_t k = start + 1; k < read; ++k) code = (code << 6) | (static_cast<unsigned char>(d[k]) & 0x3fu);
    if (code > 0xffff) {
      code -= 0x10000;
      // The low surrogate goes first because writing runs backwards. U+1F600 leaves 0xf600, which
      // gives de00 here and d83d in front of it.
      put_escape(0xdc00 | (code & 0x3ff));
      put_escape(0xd800 | (code >> 10));
    } else {
      put_escape(code);
    }
    read = start;
  }
}

std::string foreign_page_text(std::string_view page_url) {
  return "Messages are accepted only from the page of Quarl Tunedesk, not from " + std::string(page_url);
}

void handle_page_message(const Bridge& bridge, std::string_view text, const Caller& caller, Reply reply) noexcept {
  try {
    auto request = read_bridge_request(text);
    // Both the window label and the page address must match; either one alone is not enough.
    if (caller.window != MAIN_WINDOW || !is_local_page(caller.page_url)) {
      // A plug-in operation is refused by the allow-list in its own words; nothing else from
      // another window or page reaches the core either.
      const bool plugin = request && request->cmd.starts_with("plugin:");
      const Status allowed = plugin ? check_operation(bridge.context->permissions, request->cmd, caller) : Status{};
      // A plug-in name the allow-list would accept still gets the foreign page text, so nothing
      // runs for such a caller.
      deliver(reply, fail(plugin && !allowed ? allowed.error() : foreign_page_text(caller.page_url)));
      return;
    }
    // Parse errors are told only to the app's own page, since the sender is judged first.
    if (!request) {
      deliver(reply, fail(request.error()));
      return;
    }
    if (request->cmd.starts_with("plugin:")) {
      route_plugin(bridge, *request, caller, reply);
      return;
    }
    dispatch_command(bridge.state, request->cmd, std::move(request->args), std::move(reply), bridge.in_order.get());
  } catch (...) {
    // Only a failed allocation gets here; a reply not yet handed on is answered now.
    deliver(reply, fail(OUT_OF_MEMORY));
  }
}

}  // namespace td::shell
