// Opening an address through the desktop's handler, with a stand-in xdg-open on PATH that records
// how it was called.
#include "platform/browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/matchers.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace td::platform {
namespace {

using testing::HasError;
using testing::IsOk;

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto handler = folder.path() / "xdg-open";
    // The stream is a temporary, closed at the end of this statement, so the script is complete
    // before it is run. It writes its argument count and first argument with >, so the log holds
    // just the latest call.
    std::ofstream(handler) << "#!/bin/sh\n"
                              "{ echo \"$#\"; printf '%s\\n' \"$1\"; } > \"$TD_HANDLER_LOG\"\n"
                              "exit \"${TD_HANDLER_EXIT:-0}\"\n";
    // A file made by ofstream is not executable, and the handler could not be started without
    // this.
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  }
  std::string log() const {
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Declared first because the members below are built from its path. Destruction runs in reverse,
  // so the environment is restored before the folder goes.
  testing::TempFolder folder;
  std::filesystem::path log_path = folder.path() / "calls.log";
  // The folder is the whole PATH, so the desktop's real xdg-open cannot be found.
  testing::ScopedEnv path{"PATH", folder.path().string()};
  testing::ScopedEnv log_env{"TD_HANDLER_LOG", log_path.string()};
};

TEST_F(Browser, HandsTheAddressOverAsOneArgumentWithoutAShell) {
  const std::string address = "https://account.example/oauth/authorize?a=1&b=$(touch x);c d'e\"`f`";
  EXPECT_THAT(open_in_browser(address), IsOk());
  EXPECT_EQ(log(), "1\n" + address + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "x"));
  EXPECT_THAT(open_in_browser("http://127.0.0.1:8080/"), IsOk());
  EXPECT_EQ(log(), "1\nhttp://127.0.0.1:8080/\n");
}

TEST_F(Browser, Failures) {
  {
    testing::ScopedEnv exit_code("TD_HANDLER_EXIT", "3");
    EXPECT_THAT(open_in_browser("https://account.example/"), HasError("xdg-open ended with status 3"));
  }
  // Removes the record of the call above; otherwise the check after the loop would find a log
  // although no refused address reached the handler.
  std::filesystem::remove(log_path);
  for (const std::string address : {"-x https://account.example/", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    SCOPED_TRACE(address);
    EXPECT_THAT(open_in_browser(address), HasError("only http and https addresses are opened in the browser"));
  }
  EXPECT_FALSE(std::filesystem::exists(log_path)) << "the handler ran for an address it should not see";
  // A folder that does not exist, so the search for xdg-open finds nothing.
  testing::ScopedEnv nowhere("PATH", (folder.path() / "empty").string());
  EXPECT_THAT(open_in_browser("https://account.example/"),
              HasError("start xdg-open: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace td::platform
