// quarl-tunedesk: the window over the core. No command line of its own; test builds take
// --automation from WebKitWebDriver, an update feed from TD_TEST_UPDATE_FEED and the size of the
// pieces a long answer reaches the page in from TD_TEST_ANSWER_PIECE.

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup.h"
#include "shell/app_context.h"
#include "shell/page.h"
#include "shell/window.h"

#ifndef TD_TEST_BUILD
#define TD_TEST_BUILD 0
#endif

int main(int argc, char** argv) {
  td::shell::WindowOptions options;
  options.argv.assign(argv, argv + argc);
#if TD_TEST_BUILD
  options.developer_tools = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  // The end-to-end tests point the updater at a feed of their own, signed with a key of their own.
  if (const char* feed = std::getenv("TD_TEST_UPDATE_FEED"); feed != nullptr && *feed != '\0') {
    options.update_feed = td::shell::UpdateFeedOverride{.endpoint = feed};
    if (const char* key = std::getenv("TD_TEST_UPDATE_PUBKEY"); key != nullptr && *key != '\0') {
      options.update_feed->pubkey = key;
    }
  }
  if (const char* piece = std::getenv("TD_TEST_ANSWER_PIECE"); piece != nullptr) {
    std::size_t size = 0;
    const char* end = piece + std::strlen(piece);
    if (auto [at, error] = std::from_chars(piece, end, size); error == std::errc{} && at == end && size > 0) {
      options.answer_piece = size;
    }
  }
#else
  // A release build is never inspected or driven from outside, whatever the environment asks.
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  unsetenv("WEBKIT_INSPECTOR_PIPE");
#endif
  // The context is plain data built here; it needs no thread or stack of its own.
  static const td::shell::AppContext context = td::shell::build_app_context(td::shell::embedded_page());
  td::shell::end_process(td::shell::run_main_window(context, options, td::app::setup_app));
}
