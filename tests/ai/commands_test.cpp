// The AI settings commands through tunedesk-dev commands, as the page would send them, against the
// real keychain entry (hence the resource lock on this executable).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/settings.h"
#include "desk/dispatch.h"
#include "json/value.h"
#include "platform/keychain.h"
#include "platform/keyring_env.h"
#include "profiles/passwords.h"
#include "support/ai_key.h"
#include "support/dev_tool.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using testing::HasError;
using testing::IsOk;
using testing::raw_key;

class AiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    ASSERT_THAT(ai_set_key(std::nullopt), IsOk());
    ::setenv("TUNEDESK_CONFIG_DIR", folder.path().c_str(), 1);
  }
  void TearDown() override {
    if (testing::keyring_expected()) (void)ai_set_key(std::nullopt);
  }

  // One tool process for all the lines; its output lines, which must match `expected` one for one.
  void expect_session(const std::vector<std::pair<std::string, std::string>>& exchange) {
    std::string input;
    std::string expected;
    for (const auto& [request, envelope] : exchange) {
      input += request + "\n";
      expected += envelope + "\n";
    }
    const auto run = testing::run_dev_tool({"commands"}, input);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
  }

  fs::path settings_file() const { return folder.path() / "ai-settings.json"; }

  testing::TempFolder folder{"ai-commands"};
};

TEST_F(AiCommands, KeyDecidesUntilASourceIsChosen) {
  expect_session({
      {R"({"cmd":"ai_is_configured","args":{}})", R"({"ok":true,"value":false})"},
      {R"({"cmd":"ai_source","args":{}})", R"({"ok":true,"value":"quarl_service"})"},
      {R"({"cmd":"ai_set_key","args":{"key":"  sk-x  "}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"ai_is_configured","args":{}})", R"({"ok":true,"value":true})"},
      {R"({"cmd":"ai_source","args":{}})", R"({"ok":true,"value":"own_key"})"},
      {R"({"cmd":"ai_set_source","args":{"source":"quarl_service"}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"ai_source","args":{}})", R"({"ok":true,"value":"quarl_service"})"},
  });
  EXPECT_EQ(raw_key(), "sk-x");

  // Removing the key leaves the chosen source alone.
  expect_session({
      {R"({"cmd":"ai_set_source","args":{"source":"own_key"}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"ai_set_key","args":{"key":null}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"ai_is_configured","args":{}})", R"({"ok":true,"value":false})"},
      {R"({"cmd":"ai_source","args":{}})", R"({"ok":true,"value":"own_key"})"},
  });
  EXPECT_EQ(testing::read_file(settings_file()), "{\n  \"source\": \"own_key\"\n}");
  EXPECT_EQ(raw_key(), std::nullopt);
}

TEST_F(AiCommands, BlankNullOrAbsentKeyRemovesItAndABadKeyTouchesNothing) {
  const std::pair<std::string, std::string> set_key{R"({"cmd":"ai_set_key","args":{"key":"sk-keep"}})",
                                                    R"({"ok":true,"value":null})"};
  for (const std::string args : {R"({"key":"   "})", R"({"key":""})", R"({"key":null})", "{}"}) {
    SCOPED_TRACE(args);
    expect_session({set_key,
                    {R"({"cmd":"ai_set_key","args":)" + args + "}", R"({"ok":true,"value":null})"},
                    {R"({"cmd":"ai_is_configured","args":{}})", R"({"ok":true,"value":false})"},
                    // Nothing left to remove: still null.
                    {R"({"cmd":"ai_set_key","args":)" + args + "}", R"({"ok":true,"value":null})"}});
  }
  expect_session({set_key,
                  {R"({"cmd":"ai_set_key","args":{"key":5}})",
                   R"({"ok":false,"error":"invalid args `key` for command `ai_set_key`: invalid type: integer `5`, expected a string"})"}});
  EXPECT_EQ(raw_key(), "sk-keep");
}

TEST_F(AiCommands, SourceOutsideTheTwoWordsIsRefusedAndNothingIsWritten) {
  const std::string refused =
      R"({"ok":false,"error":"invalid args `source` for command `ai_set_source`: unknown variant `foo`, expected `own_key` or `quarl_service`"})";
  expect_session({{R"({"cmd":"ai_set_source","args":{"source":"foo"}})", refused}});
  EXPECT_FALSE(fs::exists(settings_file()));

  expect_session({
      {R"({"cmd":"ai_set_source","args":{"source":"quarl_service"}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"ai_set_source","args":{"source":"foo"}})", refused},
      {R"({"cmd":"ai_set_source","args":{}})",
       R"({"ok":false,"error":"invalid args `source` for command `ai_set_source`: command ai_set_source missing required key source"})"},
  });
  EXPECT_EQ(testing::read_file(settings_file()), "{\n  \"source\": \"quarl_service\"\n}");
}

// The tool creates its configuration folder, so a missing one is shown through the dispatch itself.
TEST_F(AiCommands, SavingIntoAMissingFolderFails) {
  auto state = std::make_shared<AppState>();
  state->config_dir = folder.path() / "gone";
  auto args = json::parse_value(R"({"source":"own_key"})");
  ASSERT_TRUE(args) << args.error();
  EXPECT_THAT(invoke_command(state, "ai_set_source", InvokeArgs{.object = *args}),
              HasError("save AI settings: write " + (folder.path() / "gone" / "ai-settings.json.tmp").string() +
                       ": No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace td
