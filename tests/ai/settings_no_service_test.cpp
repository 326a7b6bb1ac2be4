// With a session bus that has no Secret Service on it.
#include <gtest/gtest.h>

#include <string>

#include "ai/settings.h"
#include "support/bare_bus.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

using testing::HasError;

// Registered during static initialisation, so GoogleTest sets it up before the first test.
// GoogleTest owns the object and deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BareBus);

TEST(AiSettingsWithoutSecretService, SettingAKeyFailsToOpenAndReadingFindsNone) {
  const std::string no_service = std::string("open keychain: ") + testing::NO_SECRET_SERVICE;
  EXPECT_THAT(ai_set_key("sk-x"), HasError(no_service));
  EXPECT_THAT(ai_set_key(std::nullopt), HasError(no_service));
  // Writing reports the missing service, but reading treats it like an absent key, so the source
  // falls back to the default.
  EXPECT_EQ(load_api_key(), std::nullopt);
  testing::TempFolder folder;
  EXPECT_EQ(resolve_ai_source(folder.path()), AiSource::quarl_service);
}

}  // namespace
}  // namespace td
