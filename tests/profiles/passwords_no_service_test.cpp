// With a session bus that has no Secret Service on it, every operation fails at the open step.
#include <gtest/gtest.h>

#include <string>

#include "profiles/passwords.h"
#include "support/bare_bus.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::BareBus);

const std::string kNoService = std::string("open keychain: ") + testing::NO_SECRET_SERVICE;

TEST(ProfilePasswordsWithoutSecretService, EveryOperationFailsToOpen) {
  const Uuid id{{1, 2, 3}};
  EXPECT_THAT(read_password(id), HasError(kNoService));
  EXPECT_THAT(save_password(id, "secret"), HasError(kNoService));
  EXPECT_THAT(delete_password(id), HasError(kNoService));
}

}  // namespace
}  // namespace td
