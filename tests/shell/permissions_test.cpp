/*
 * Pins which operations the main window may call, and from which pages. One test sends single
 * calls through check_operation with the list from main_window_allow_list, and the next walks that
 * list's own entries. The last asks is_available, which takes a key alone and so answers without
 * regard to window or page.
 */
#include "shell/permissions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/matchers.h"

namespace td::shell {
namespace {

using td::testing::HasError;
using td::testing::IsOk;

// Used wherever a row varies the key or the window, so that a refusal there cannot come from the
// address.
constexpr std::string_view PAGE = "tunedesk://localhost/index.html";

TEST(ShellPermissions, CallsAreCheckedByOperationWindowAndOrigin) {
  struct Case {
    std::string_view key;
    std::string_view window;
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:app|version", "main", PAGE, true},
      {"plugin:app|version", "main", "tunedesk://localhost", true},
      {"plugin:dialog|message", "main", PAGE, true},
      {"plugin:window|title", "main", "tunedesk://localhost/settings", true},
      {"plugin:updater|check", "main", PAGE, true},
      {"plugin:updater|download_and_install", "main", PAGE, true},
      {"plugin:process|exit", "main", PAGE, true},
      // Not on the list.
      {"plugin:dialog|confirm", "main", PAGE, false},
      {"plugin:window|set_title", "main", PAGE, false},
      {"plugin:opener|open_path", "main", PAGE, false},
      {"plugin:app|version ", "main", PAGE, false},
      // Another window, or a page not served from the compiled-in files.
      {"plugin:app|version", "settings", PAGE, false},
      {"plugin:app|version", "Main", PAGE, false},
      {"plugin:app|version", "main", "https://example.com/", false},
      {"plugin:app|version", "main", "tunedesk://localhost.example.com/", false},
      {"plugin:app|version", "main", "tunedesk://localhost:8080/", false},
      {"plugin:app|version", "main", "", false},
  };
  const AllowList list = main_window_allow_list();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + std::string(c.window) + " at " + std::string(c.url));
    const auto checked = check_operation(list, c.key, Caller{.window = c.window, .page_url = c.url});
    if (c.allowed) {
      EXPECT_THAT(checked, IsOk());
    } else {
      // The message quotes the key as it was sent, so the row with the trailing space expects two
      // spaces before `not`.
      EXPECT_THAT(checked, HasError("Command " + std::string(c.key) + " not allowed by ACL"));
    }
  }
}

TEST(ShellPermissions, TheListGrantsEachOperationToMainOnly) {
  const AllowList list = main_window_allow_list();
  // Has to be an ASSERT: front() and back() below may not be called on an empty list. Granting or
  // withdrawing an operation means changing this count.
  ASSERT_EQ(list.operations.size(), 102u);
  EXPECT_EQ(list.operations.front().key, "plugin:app|bundle_type");
  EXPECT_EQ(list.operations.back().key, "plugin:window|title");
  std::set<std::string> keys;
  for (const auto& op : list.operations) {
    SCOPED_TRACE(op.key);
    keys.insert(op.key);
    // plugin:dialog|message is the one key expected to carry two grants, and both must pass the
    // checks below.
    EXPECT_EQ(op.grants.size(), op.key == "plugin:dialog|message" ? 2u : 1u);
    for (const auto& grant : op.grants) {
      EXPECT_THAT(grant.windows, ::testing::ElementsAre("main"));
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_TRUE(grant.local_only);
    }
    // Nothing that moves, resizes, closes or re-titles the window.
    if (op.key.starts_with("plugin:window|")) {
      // The bar in `|set_` and `|start_` ties them to the beginning of the operation name, while
      // `close` is refused anywhere in the key.
      EXPECT_THAT(op.key, ::testing::Not(::testing::AnyOf(::testing::HasSubstr("|set_"), ::testing::HasSubstr("close"),
                                                          ::testing::HasSubstr("|start_"))));
    }
  }
  // The set drops repeats, so the sizes agree only if no key is listed twice.
  EXPECT_EQ(keys.size(), list.operations.size());
}

TEST(ShellPermissions, UnbuiltOperationsSayTheyAreNotAvailable) {
  struct Case {
    std::string_view key;
    bool available;
  };
  const Case cases[] = {
      {"plugin:app|version", true},           {"plugin:app|bundle_type", true},
      {"plugin:dialog|save", true},           {"plugin:opener|open_url", true},
      {"plugin:process|restart", true},       {"plugin:updater|install", true},
      {"plugin:window|title", true},          {"plugin:image|from_path", false},
      {"plugin:webview|internal_toggle_devtools", false}, {"plugin:menu|new", false},
      {"plugin:tray|new", false},             {"plugin:window|is_focused", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(is_available(c.key), c.available);
  }
  EXPECT_EQ(not_available_text("plugin:menu|new"), "plugin:menu|new is not available in Quarl Tunedesk");
}

}  // namespace
}  // namespace td::shell
