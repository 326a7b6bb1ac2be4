/*
 * Checks which folder a save chooser starts in, given a proposed path, a documents folder and a
 * home folder. The folders sit in a temporary tree, so the test decides which of them exist on
 * disk.
 */
#include "shell/chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace td::shell {
namespace {

namespace fs = std::filesystem;

TEST(SaveChooserFolder, AnAbsolutePathKeepsItsFolderAnythingElseStartsInTheUsersOwn) {
  const td::testing::TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path documents = home / "Documents";
  fs::create_directories(documents);
  const std::string gone = (home / "Papers").string();  // configured, but not on disk
  // The table holds raw pointers from c_str(), so these strings need names that outlive the rows.
  const std::string docs = documents.string();
  const std::string home_text = home.string();

  struct Case {
    const char* name;
    std::optional<std::string> proposed;
    const char* documents;
    const char* home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"a bare name", "orders-tune-desk.md", docs.c_str(), home_text.c_str(), documents},
      {"no path", std::nullopt, docs.c_str(), home_text.c_str(), documents},
      {"a relative path", "exports/orders.csv", docs.c_str(), home_text.c_str(), documents},
      {"an absolute path", "/srv/share/orders.csv", docs.c_str(), home_text.c_str(), fs::path("/srv/share")},
      {"a file at the root", "/orders.csv", docs.c_str(), home_text.c_str(), fs::path("/")},
      {"documents not on disk", "orders.csv", gone.c_str(), home_text.c_str(), home},
      {"documents not configured", "orders.csv", nullptr, home_text.c_str(), home},
      {"documents empty", "orders.csv", "", home_text.c_str(), home},
      {"nothing to go on", "orders.csv", nullptr, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save_chooser_folder(c.proposed, c.documents, c.home), c.expected);
  }
}

}  // namespace
}  // namespace td::shell
