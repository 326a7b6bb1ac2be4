// The generic entry points, against the real Secret Service that scripts/services/in-session starts.
#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/keyring_env.h"
#include "platform/secret_items.h"
#include "support/matchers.h"

namespace td::platform {
namespace {

using td::testing::HasValue;
using td::testing::IsOk;

class PlatformKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro returns from the function it is expanded in, so it has to stand directly in SetUp.
    // After a skip, keychain keeps its default state and user stays empty.
    TD_REQUIRE_KEYRING();
    auto opened = open_keychain();
    ASSERT_TRUE(opened) << opened.error();
    keychain = *opened;
    // Unique per test process, as ctest runs the cases side by side against one keyring.
    user = "keychain-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // TearDown also runs after SetUp has skipped or failed. The check then avoids deletes on a
    // keychain that was never opened.
    if (keychain.service) {
      (void)delete_secret(keychain, "io.quarl.tunedesk.test-a", user);
      (void)delete_secret(keychain, "io.quarl.tunedesk.test-b", user);
    }
  }

  Keychain keychain;
  std::string user;
};

TEST_F(PlatformKeychain, ServiceAndUserNameAddressOneItem) {
  ASSERT_THAT(store_secret(keychain, "io.quarl.tunedesk.test-a", user, "alpha"), IsOk());
  ASSERT_THAT(store_secret(keychain, "io.quarl.tunedesk.test-b", user, "beta"), IsOk());
  EXPECT_THAT(read_secret(keychain, "io.quarl.tunedesk.test-a", user), HasValue(std::optional<std::string>("alpha")));
  EXPECT_THAT(read_secret(keychain, "io.quarl.tunedesk.test-b", user), HasValue(std::optional<std::string>("beta")));
  // Asks libsecret directly, so a second item hidden behind a correct read would still show up as
  // 2.
  EXPECT_EQ(td::testing::count_secret_items("io.quarl.tunedesk.test-a", user), 1);
  // A missing item is a success holding an empty optional, not an error. The extra letter also
  // shows that the user name is matched whole, not by prefix.
  EXPECT_THAT(read_secret(keychain, "io.quarl.tunedesk.test-a", user + "x"), HasValue(std::optional<std::string>{}));

  ASSERT_THAT(delete_secret(keychain, "io.quarl.tunedesk.test-a", user), IsOk());
  EXPECT_EQ(td::testing::count_secret_items("io.quarl.tunedesk.test-a", user), 0);
  EXPECT_THAT(read_secret(keychain, "io.quarl.tunedesk.test-b", user), HasValue(std::optional<std::string>("beta")));
}

TEST_F(PlatformKeychain, ALargeSecretSurvivesWhole) {
  std::string big(64 * 1024, 'k');
  // The size is 65536 bytes. Code that treated the secret as a C string would stop at this NUL and
  // return 100 of them.
  big[100] = '\0';
  ASSERT_THAT(store_secret(keychain, "io.quarl.tunedesk.test-a", user, big), IsOk());
  EXPECT_THAT(read_secret(keychain, "io.quarl.tunedesk.test-a", user), HasValue(std::optional<std::string>(big)));
}

}  // namespace
}  // namespace td::platform
