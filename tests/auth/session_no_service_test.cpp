// With a session bus that has no Secret Service on it.
#include <gtest/gtest.h>

#include <string>

#include "auth/commands.h"
#include "auth/session.h"
#include "json/value.h"
#include "support/bare_bus.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;

// The initializer runs before main, which registers the bus before RUN_ALL_TESTS starts.
// googletest takes ownership of the object, so nothing here deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BareBus);

// Saving and clearing pass the open error on, while loading has no error channel and turns it into
// no session.
TEST(SessionWithoutSecretService, SaveAndClearFailToOpenAndLoadingFindsNone) {
  const std::string no_service = std::string("open keychain: ") + testing::NO_SECRET_SERVICE;
  EXPECT_THAT(save_session(Session{.access_token = "a"}), HasError(no_service));
  EXPECT_THAT(clear_session(), HasError(no_service));
  EXPECT_EQ(load_session(), std::nullopt);
}

// The same split seen from the commands: sign-out fails aloud, status answers signed out with a
// null reason.
TEST(SessionWithoutSecretService, SignOutReportsTheKeychainAndStatusIsSignedOut) {
  const InvokeArgs none{.object = json::parse_value("{}").value()};
  EXPECT_THAT(auth_sign_out_command(CommandArgs("auth_sign_out", none)),
              HasError(std::string("open keychain: ") + testing::NO_SECRET_SERVICE));
  EXPECT_THAT(auth_status_command(CommandArgs("auth_status", none)),
              testing::HasValue(R"({"state":"signed_out","reason":null})"));
}

}  // namespace
}  // namespace td
