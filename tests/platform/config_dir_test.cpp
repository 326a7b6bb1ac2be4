// Where the configuration folder is looked for, by the environment the program starts with.

#include "platform/config_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/matchers.h"

namespace td::platform {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;

// Keeps unset apart from empty: nullopt removes the variable, while "" sets it to an empty text.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

struct Case {
  std::string name;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string dir;  // or the error text
  bool fails = false;
};

// XDG_CONFIG_HOME counts only when it is an absolute path; a relative, empty or absent one falls
// back to .config under HOME. With neither usable the result is an error and not a guessed folder.
TEST(ConfigDir, ChosenFromTheEnvironment) {
  const std::vector<Case> cases = {
      {"absolute XDG_CONFIG_HOME", "/x/conf", "/home/u", "/x/conf/io.quarl.tunedesk"},
      {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/u", "/home/u/.config/io.quarl.tunedesk"},
      {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config/io.quarl.tunedesk"},
      {"no XDG_CONFIG_HOME", std::nullopt, "/home/u", "/home/u/.config/io.quarl.tunedesk"},
      {"neither", std::nullopt, std::nullopt, "The configuration folder cannot be found: HOME is not set.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are written in each round, so nothing carries over from the case before.
    set_or_unset("XDG_CONFIG_HOME", c.xdg);
    set_or_unset("HOME", c.home);
    if (c.fails) {
      EXPECT_THAT(default_config_dir(), HasError(c.dir));
    } else {
      EXPECT_THAT(default_config_dir(), HasValue(std::filesystem::path(c.dir)));
    }
  }
}

TEST(ConfigDir, CreatedWithItsParentsPrivate) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char pattern[] = "/tmp/td-config-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  ::setenv("XDG_CONFIG_HOME", (root / "a" / "b").c_str(), 1);
  const auto dir = make_default_config_dir();
  ASSERT_THAT(dir, HasValue(root / "a" / "b" / "io.quarl.tunedesk"));
  // Neither a nor b exists beforehand, so all three levels are made by the call, and each must be
  // open to its owner alone.
  for (const auto& made : {root / "a", root / "a" / "b", *dir}) {
    // The mask keeps the nine permission bits and leaves out special ones such as set-group-ID,
    // which a folder can inherit.
    EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << made;
  }
  // A second call finds the folder in place and returns the same path without an error.
  EXPECT_THAT(make_default_config_dir(), HasValue(*dir));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace td::platform
