// Against the real Secret Service that scripts/services/in-session starts.
#include "profiles/passwords.h"

#include <gtest/gtest.h>

#include "platform/keyring_env.h"
#include "platform/secret_items.h"
#include "profiles/uuid_text.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;
using testing::IsOk;

class ProfilePasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    // Fresh random ids keep cases that run at the same time against one keyring from touching each
    // other's entries.
    auto fresh = new_uuid_v4();
    auto second = new_uuid_v4();
    ASSERT_TRUE(fresh) << fresh.error();
    ASSERT_TRUE(second) << second.error();
    id = *fresh;
    other = *second;
  }
  // The test entries go, so a keyring that outlives the run holds none of them.
  void TearDown() override {
    // TearDown runs after a skip as well. No ids were generated then, and there is no keyring to
    // delete from.
    if (!testing::keyring_expected()) return;
    (void)delete_password(id);
    (void)delete_password(other);
  }
  // Counts past the password layer. The helper gives -1 when the service or the search fails, so
  // an expected 0 cannot be met by a broken lookup.
  int items() const { return testing::count_secret_items(std::string(KEYCHAIN_SERVICE), format_uuid(id)); }

  Uuid id;
  Uuid other;
};

TEST_F(ProfilePasswords, MissingEntryReadsAsNoneAndDeletesCleanly) {
  EXPECT_THAT(read_password(id), HasValue(std::optional<std::string>{}));
  EXPECT_THAT(delete_password(id), IsOk());
  // The entry was already absent at the first delete, so repeating it shows that deleting is
  // idempotent.
  EXPECT_THAT(delete_password(id), IsOk());
}

TEST_F(ProfilePasswords, PasswordsRoundTripUnchanged) {
  // An empty password must come back as an optional holding "", distinct from no entry. The NUL
  // case passes its length, 3 + 1 + 6 = 10, because the plain constructor would stop after "nul".
  const std::string passwords[] = {
      "",
      "  padded  ",
      "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93 \xe5\xaf\x86\xe7\xa0\x81",
      std::string("nul\0inside", 10),
      "quote\" backslash\\ tab\t",
  };
  for (const auto& password : passwords) {
    SCOPED_TRACE(password);
    // Every round saves under the same id, so each password after the first also overwrites the
    // one before it.
    ASSERT_THAT(save_password(id, password), IsOk());
    EXPECT_THAT(read_password(id), HasValue(std::optional<std::string>(password)));
  }
}

TEST_F(ProfilePasswords, SecondSaveReplacesTheOnlyItem) {
  ASSERT_THAT(save_password(id, "first"), IsOk());
  ASSERT_THAT(save_password(id, "second"), IsOk());
  EXPECT_THAT(read_password(id), HasValue(std::optional<std::string>("second")));
  EXPECT_EQ(items(), 1);
}

TEST_F(ProfilePasswords, DeleteRemovesOnlyThatConnection) {
  ASSERT_THAT(save_password(id, "mine"), IsOk());
  ASSERT_THAT(save_password(other, "theirs"), IsOk());
  ASSERT_THAT(delete_password(id), IsOk());
  EXPECT_THAT(read_password(id), HasValue(std::optional<std::string>{}));
  EXPECT_EQ(items(), 0);
  EXPECT_THAT(read_password(other), HasValue(std::optional<std::string>("theirs")));
}

// A healthy store cannot be made to fail a single operation; the stand-in shows the wrapping.
TEST(ProfilePasswordFailures, OperationFailuresNameTheAction) {
  // A plain TEST with a keychain that carries a fault needs no keyring, so these checks also run
  // where the fixture's cases skip.
  const platform::Keychain broken{.fault = "the item is locked"};
  const Uuid id{};
  EXPECT_THAT(read_password(broken, id), HasError("read password from keychain: the item is locked"));
  EXPECT_THAT(save_password(broken, id, "x"), HasError("save password to keychain: the item is locked"));
  EXPECT_THAT(delete_password(broken, id), HasError("delete password from keychain: the item is locked"));
}

}  // namespace
}  // namespace td
