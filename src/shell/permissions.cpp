/*
 * Builds the list of native operations granted to window "main" and decides whether a call may
 * run. The grouped table is flattened into keys of the form "plugin:{plugin}|{operation}", and
 * check_operation looks a key up there and then tests the caller against its grants. A second,
 * shorter table says which keys are carried out. The check does not consult it, so a key can pass
 * the check and still be unavailable.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <array>

#include "shell/assets.h"

namespace td::shell {
namespace {

struct Group {
  std::string_view plugin;
  std::vector<std::string_view> operations;
};

// The list's order; every operation with one grant except dialog|message, which two permissions
// grant alike.
const std::vector<Group>& groups() {
  // Built on the first call and kept for the rest of the run. The views point at string literals,
  // so they stay valid as long.
  static const std::vector<Group> GROUPS{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "framework_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
  };
  return GROUPS;
}

// The count must match the entries: one entry too many does not compile, while a count set too
// high leaves an empty view at the end that an empty key would match.
constexpr std::array<std::string_view, 15> AVAILABLE{
    "plugin:app|version",        "plugin:app|name",
    "plugin:app|identifier",     "plugin:app|bundle_type",
    "plugin:window|title",       "plugin:dialog|message",
    "plugin:dialog|open",        "plugin:dialog|save",
    "plugin:opener|open_url",    "plugin:process|exit",
    "plugin:process|restart",    "plugin:updater|check",
    "plugin:updater|download",   "plugin:updater|download_and_install",
    "plugin:updater|install",
};

std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace

AllowList main_window_allow_list() {
  AllowList list;
  const Grant grant{.windows = {"main"}, .webviews = {}, .local_only = true};
  for (const auto& group : groups()) {
    for (const auto op : group.operations) {
      AllowedOperation entry{.key = "plugin:" + std::string(group.plugin) + "|" + std::string(op), .grants = {grant}};
      if (entry.key == "plugin:dialog|message") entry.grants.push_back(grant);
      // The index entry comes first: size() is then the position the operation is about to take,
      // and the key is copied before the move below empties it.
      list.index.emplace(entry.key, list.operations.size());
      list.operations.push_back(std::move(entry));
    }
  }
  return list;
}

// After the origin the text must end or go on with a slash, so a query placed directly behind the
// origin does not count as local.
bool is_local_page(std::string_view page_url) {
  if (!page_url.starts_with(APP_ORIGIN)) return false;
  const std::string_view rest = page_url.substr(APP_ORIGIN.size());
  // "tunedesk://localhost.evil/" or "tunedesk://localhost:8080/" are other origins.
  return rest.empty() || rest.front() == '/';
}

td::Status check_operation(const AllowList& list, std::string_view key, const Caller& caller) {
  const auto it = list.index.find(key);
  if (it == list.index.end()) return td::fail(refusal(key));
  const bool local = is_local_page(caller.page_url);
  // One matching grant is enough, and a grant that does not fit just passes the turn to the next.
  // A grant with no windows matches no caller.
  for (const auto& grant : list.operations[it->second].grants) {
    if (grant.local_only && !local) continue;
    if (std::find(grant.windows.begin(), grant.windows.end(), caller.window) == grant.windows.end()) continue;
    return {};
  }
  // The same text as for an unlisted key, so the answer does not tell which of the two tests
  // failed.
  return td::fail(refusal(key));
}

bool is_available(std::string_view key) { return std::find(AVAILABLE.begin(), AVAILABLE.end(), key) != AVAILABLE.end(); }

std::string not_available_text(std::string_view key) {
  return std::string(key) + " is not available in Quarl Tunedesk";
}

}  // namespace td::shell
