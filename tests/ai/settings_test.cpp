// Against the real Secret Service that scripts/services/in-session starts. Every case here shares
// the one anthropic_api_key entry, so the executable holds a CTest resource lock on it.
#include "ai/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/keyring_env.h"
#include "platform/secret_items.h"
#include "profiles/passwords.h"
#include "support/ai_key.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using testing::HasError;
using testing::IsOk;
using testing::raw_key;
using testing::write_file_bytes;

// Writes the entry directly, past the trimming in ai_set_key, to set up texts that function would
// not store.
void store_raw_key(std::string_view text) {
  auto keychain = platform::open_keychain();
  ASSERT_TRUE(keychain) << keychain.error();
  ASSERT_THAT(platform::store_secret(*keychain, KEYCHAIN_SERVICE, API_KEY_USER, text), IsOk());
}

// Counts the items under this service and user, which shows a second item that reading a single
// key would hide.
int key_items() { return testing::count_secret_items(std::string(KEYCHAIN_SERVICE), std::string(API_KEY_USER)); }

class AiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    ASSERT_THAT(ai_set_key(std::nullopt), IsOk());
  }
  void TearDown() override {
    // TearDown runs even after SetUp stopped early, hence the check before the keychain is
    // touched.
    if (testing::keyring_expected()) (void)ai_set_key(std::nullopt);
  }
  fs::path settings_file() const { return folder.path() / "ai-settings.json"; }

  testing::TempFolder folder{"ai-settings"};
};

TEST_F(AiSettingsTest, SourceInForceFollowsTheFileThenTheKey) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool key;
    AiSource expected;
  };
  // A file that cannot be used counts as no choice, and the key then decides. Most such cases name
  // quarl_service in the file and store a key, so own_key as the result proves the file was
  // ignored. A valid choice wins either way: own_key holds even without a key. The array form is
  // read by position, so ["own_key"] works like the object.
  const Case cases[] = {
      {"first run", std::nullopt, false, AiSource::quarl_service},
      {"no file, a key", std::nullopt, true, AiSource::own_key},
      {"empty object, no key", "{}", false, AiSource::quarl_service},
      {"empty object, a key", "{}", true, AiSource::own_key},
      {"null source", R"({"source": null})", true, AiSource::own_key},
      {"byte-order mark", "\xEF\xBB\xBF{\"source\": \"quarl_service\"}", true, AiSource::own_key},
      {"not JSON", "source=quarl_service", true, AiSource::own_key},
      {"text after the value", R"({"source": "quarl_service"} x)", true, AiSource::own_key},
      {"duplicate source", R"({"source": "quarl_service", "source": "quarl_service"})", true, AiSource::own_key},
      {"unknown word", R"({"source": "Quarl_Service"})", true, AiSource::own_key},
      {"extra member", "{\n  \"theme\": [1, {\"a\": null}],\n  \"source\": \"quarl_service\"\n}", true,
       AiSource::quarl_service},
      {"own key chosen without a key", R"({"source": "own_key"})", false, AiSource::own_key},
      {"array form", R"(["own_key"])", false, AiSource::own_key},
      {"array form with null", "[null]", true, AiSource::own_key},
      {"one-key enumeration object", R"({"source": {"quarl_service": null}})", true, AiSource::quarl_service},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // Clears the file of the previous case; removing a file that is not there is no error.
    fs::remove(settings_file());
    if (t.file) write_file_bytes(settings_file(), *t.file);
    // Sets or removes the key for every case, so none inherits it from the one before.
    ASSERT_THAT(ai_set_key(t.key ? std::optional<std::string_view>("sk-test") : std::nullopt), IsOk());
    EXPECT_EQ(resolve_ai_source(folder.path()), t.expected);
    // Never repaired or rewritten.
    if (t.file) {
      // Compares the bytes, so even a broken file must be left exactly as it was found.
      EXPECT_EQ(testing::read_file(settings_file()), t.file);
    }
  }
}

// Only a regular file is read: a FIFO there would hang the settings for ever, and a link to an
// endless device would read until memory runs out.
TEST_F(AiSettingsTest, WhatIsNotARegularFileIsNoChoice) {
  // The key makes own_key the expected result, which differs from the default without a key and
  // shows that the lookup went on past the odd file.
  ASSERT_THAT(ai_set_key("sk-test"), IsOk());
  const auto folder_there = [&] { fs::create_directory(settings_file()); };
  const auto fifo_there = [&] { ASSERT_EQ(::mkfifo(settings_file().c_str(), 0600), 0); };
  const auto zero_there = [&] { fs::create_symlink("/dev/zero", settings_file()); };
  // The three lambdas have different types, so each is wrapped in std::function to share one list.
  for (const auto& make : {std::function<void()>(folder_there), std::function<void()>(fifo_there),
                           std::function<void()>(zero_there)}) {
    make();
    EXPECT_EQ(resolve_ai_source(folder.path()), AiSource::own_key);
    // Removes the symbolic link itself, not /dev/zero, and can remove the folder because it is
    // empty.
    fs::remove(settings_file());
  }
}

TEST_F(AiSettingsTest, SavedSourceIsThreeLinesAndWins) {
  ASSERT_THAT(save_ai_source(folder.path(), AiSource::own_key), IsOk());
  const std::string own = "{\n  \"source\": \"own_key\"\n}";
  // 2 bytes for the brace and line feed, 21 for the indented member and 2 for the line feed and
  // closing brace make 25, so there is no line feed at the end.
  ASSERT_EQ(own.size(), 25u);
  EXPECT_EQ(testing::read_file(settings_file()), own);
  // No key is stored at this point, and below a key is stored while quarl_service is chosen. In
  // both halves the key alone would give the opposite result, so the file must be what decides.
  EXPECT_EQ(resolve_ai_source(folder.path()), AiSource::own_key);

  ASSERT_THAT(ai_set_key("sk-test"), IsOk());
  ASSERT_THAT(save_ai_source(folder.path(), AiSource::quarl_service), IsOk());
  EXPECT_EQ(testing::read_file(settings_file()), "{\n  \"source\": \"quarl_service\"\n}");
  EXPECT_EQ(resolve_ai_source(folder.path()), AiSource::quarl_service);
  // Saving goes through this temporary name, so a leftover would mean the last step was not
  // carried out.
  EXPECT_FALSE(fs::exists(folder.path() / "ai-settings.json.tmp"));
}

TEST_F(AiSettingsTest, SavingIntoAMissingFolderFails) {
  const fs::path missing = folder.path() / "missing";
  // The message names the temporary file because that write fails first. The missing folder is not
  // created on the way.
  EXPECT_THAT(save_ai_source(missing, AiSource::own_key),
              HasError("save AI settings: write " + (missing / "ai-settings.json.tmp").string() +
                       ": No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(AiSettingsTest, KeyIsStoredTrimmedAndBlankRemovesIt) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"blanks around", "  sk-x  ", "sk-x"},
      {"Unicode white space around, inner blank kept", "\t\u3000sk-y z\u00a0\n", "sk-y z"},
      {"only blanks", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // An old key is stored first, so a blank input has something to remove and a new key something
    // to replace.
    ASSERT_THAT(ai_set_key("sk-old"), IsOk());
    ASSERT_THAT(ai_set_key(t.key), IsOk());
    EXPECT_EQ(raw_key(), t.stored);
    // Exactly one item after a replacement shows that the old entry was overwritten, not joined by
    // a second.
    EXPECT_EQ(key_items(), t.stored ? 1 : 0);
    EXPECT_EQ(load_api_key(), t.stored);
  }
  // Removing what is not there is not an error.
  EXPECT_THAT(ai_set_key(std::nullopt), IsOk());
  EXPECT_THAT(ai_set_key(""), IsOk());
}

TEST_F(AiSettingsTest, StoredTextIsGivenAsStoredUnlessBlank) {
  // Blank text counts as no key when read, so it does not switch the source to own_key either.
  store_raw_key("  \t");
  EXPECT_EQ(load_api_key(), std::nullopt);
  EXPECT_EQ(resolve_ai_source(folder.path()), AiSource::quarl_service);

  store_raw_key(" sk-from-elsewhere\n");
  // Trimming happens on storing only: text written by other means comes back with its blank and
  // line feed.
  EXPECT_EQ(load_api_key(), " sk-from-elsewhere\n");
  EXPECT_EQ(resolve_ai_source(folder.path()), AiSource::own_key);
}

// A healthy store cannot be made to fail a single operation; the stand-in shows the wrapping.
TEST(AiKeyFailures, OperationFailuresNameTheAction) {
  const platform::Keychain broken{.fault = "the item is locked"};
  EXPECT_THAT(ai_set_key(broken, "sk-x"), HasError("save API key: the item is locked"));
  // A blank key takes the removal path, so the error says "clear" and not "save".
  EXPECT_THAT(ai_set_key(broken, " "), HasError("clear API key: the item is locked"));
  EXPECT_THAT(ai_set_key(broken, std::nullopt), HasError("clear API key: the item is locked"));
  // A failed read gives no key and no error, so callers cannot tell it from an empty entry.
  EXPECT_EQ(load_api_key(broken), std::nullopt);
}

}  // namespace
}  // namespace td
