// auth_status and auth_sign_out through the command table, against the real keychain entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "auth/session.h"
#include "desk/dispatch.h"
#include "json/text.h"
#include "platform/keychain.h"
#include "platform/keyring_env.h"
#include "profiles/passwords.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;
using testing::IsOk;

// Both commands run with a null first argument and an empty argument object. If the parse fails,
// the expectation records it and an empty value is passed on instead of dereferencing the error.
Answer run(std::string_view command) {
  auto v = json::parse_value("{}");
  EXPECT_TRUE(v) << v.error();
  return invoke_command(nullptr, command, InvokeArgs{.object = v ? *v : json::Value{}});
}

// Works on the one real keychain entry, so it is cleared before and after each test; a session
// left by one test would otherwise show up as signed in for the next.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    // Fresh for an hour, so no request is made and no address is needed.
    const UtcTime now = json::utc_now();
    session = Session{.access_token = "a1",
                      .refresh_token = "r1",
                      .expires_at = UtcTime{.seconds = now.seconds + 3600, .nanos = 0},
                      .user_email = "dev@example.com",
                      .user_name = "Dev",
                      .last_verified = now};
    ASSERT_THAT(clear_session(), IsOk());
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp ended early, so the check keeps a machine without
    // a keyring from being asked to clear one.
    if (testing::keyring_expected()) (void)clear_session();
  }
  Session session;
};

// Signing out with nothing stored succeeds as well, and answers the same JSON null as a sign-out
// that deleted a session.
TEST_F(AccountCommands, SignOutDeletesTheSessionAndSaysNull) {
  EXPECT_THAT(run("auth_sign_out"), HasValue("null"));
  EXPECT_THAT(run("auth_status"), HasValue(R"({"state":"signed_out","reason":null})"));

  ASSERT_THAT(save_session(session), IsOk());
  EXPECT_THAT(run("auth_status"), HasValue(R"({"state":"signed_in","email":"dev@example.com","name":"Dev"})"));
  EXPECT_THAT(run("auth_sign_out"), HasValue("null"));
  EXPECT_EQ(load_session(), std::nullopt);
  EXPECT_THAT(run("auth_status"), HasValue(R"({"state":"signed_out","reason":null})"));
}

// A failed delete must be reported and must leave the user signed in, or the interface would show
// signed out while the tokens are still stored.
TEST_F(AccountCommands, FailedDeleteKeepsTheSessionSignedIn) {
  ASSERT_THAT(save_session(session), IsOk());
  auto opened = platform::open_keychain();
  ASSERT_TRUE(opened) << opened.error();
  // The copy shares the opened service but carries a fault, whose text comes back behind the
  // prefix of the failing operation. The status command below opens its own keychain and so sees
  // the intact entry.
  const platform::Keychain broken{.service = opened->service, .fault = "the item is locked"};
  EXPECT_THAT(clear_session(broken), HasError("clear session: the item is locked"));
  EXPECT_EQ(load_session(), session);
  EXPECT_THAT(run("auth_status"), HasValue(R"({"state":"signed_in","email":"dev@example.com","name":"Dev"})"));
}

// Asking for the status only reads: the truncated JSON counts as signed out and is still there
// afterwards. Signing out removes it without having to parse it first.
TEST_F(AccountCommands, UnreadableEntryIsSignedOutAndSignOutRemovesIt) {
  auto opened = platform::open_keychain();
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_THAT(platform::store_secret(*opened, KEYCHAIN_SERVICE, SESSION_USER, "{\"access_token\":"), IsOk());
  EXPECT_THAT(run("auth_status"), HasValue(R"({"state":"signed_out","reason":null})"));
  EXPECT_THAT(platform::read_secret(*opened, KEYCHAIN_SERVICE, SESSION_USER),
              HasValue(std::optional<std::string>("{\"access_token\":")));
  EXPECT_THAT(run("auth_sign_out"), HasValue("null"));
  EXPECT_THAT(platform::read_secret(*opened, KEYCHAIN_SERVICE, SESSION_USER), HasValue(std::optional<std::string>()));
}

}  // namespace
}  // namespace td
