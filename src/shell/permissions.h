#pragma once
// The native operations the page of window "main" may ask for, and the check made on every call.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace td::shell {

struct Grant {
  std::vector<std::string> windows{};   // window labels it applies to
  std::vector<std::string> webviews{};  // web-view labels it applies to
  bool local_only = true;               // only the page served from the compiled-in files may call
};

struct AllowedOperation {
  std::string key{};  // "plugin:{plug-in}|{operation}"
  std::vector<Grant> grants{};
};

struct AllowList {
  std::vector<AllowedOperation> operations{};  // in the list's order
  // Key -> index into operations, built once with the list.
  std::map<std::string, std::size_t, std::less<>> index{};
};

// The compiled-in list of window "main".
[[nodiscard]] AllowList main_window_allow_list();

// Who makes a call: the calling window's label and the address of the page it holds.
struct Caller {
  std::string_view window{};
  std::string_view page_url{};
};

// Whether `page_url` is the page served from the compiled-in files.
[[nodiscard]] bool is_local_page(std::string_view page_url);

// Allowed when `key` is on the list and one of its grants names the caller's window and, where the
// grant asks for it, the caller is the local page. Otherwise "Command {key} not allowed by ACL".
[[nodiscard]] td::Status check_operation(const AllowList& list, std::string_view key, const Caller& caller);

// Allowed operations the shell carries out; every other allowed one answers not_available_text.
[[nodiscard]] bool is_available(std::string_view key);
[[nodiscard]] std::string not_available_text(std::string_view key);

}  // namespace td::shell
