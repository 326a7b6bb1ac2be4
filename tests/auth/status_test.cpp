// The refresh, the status check and the service token against a loopback stand-in of the account
// service, with the session in the real keychain entry.
#include "auth/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "auth/account.h"
#include "auth/session.h"
#include "json/text.h"
#include "platform/keyring_env.h"
#include "support/http_stand_in.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HttpStandIn;
using testing::IsOk;
using testing::StandInReply;
using ::testing::HasSubstr;
using ::testing::Not;

// The clock is passed in as an argument, so expiries and day counts come out exact. Its
// quarter-second fraction must survive the arithmetic: a token good for 900 seconds expires at
// 12:15:00.250.
const UtcTime kNow = json::parse_rfc3339("2025-06-10T12:00:00.250Z").value();

// Takes negative offsets too, and leaves the nanoseconds as they are, so a shift is always by
// whole seconds.
UtcTime plus(std::int64_t seconds) { return UtcTime{.seconds = kNow.seconds + seconds, .nanos = kNow.nanos}; }

// kNow less a span given in seconds and nanoseconds.
UtcTime ago(std::int64_t seconds, std::int64_t nanos = 0) {
  // Both parts are flattened into one nanosecond count so that a borrow between them needs no
  // special case. For ago(14 * kDay - 1, 999'999'999) the result is 14 days back plus one
  // nanosecond, with nanos 250'000'001. The count is about 1.7e18 and fits in 64 bits. The split
  // below relies on the instant lying after 1970, since % would otherwise give a negative
  // remainder.
  const std::int64_t t = (kNow.seconds - seconds) * 1'000'000'000 + kNow.nanos - nanos;
  return UtcTime{.seconds = t / 1'000'000'000, .nanos = static_cast<std::uint32_t>(t % 1'000'000'000)};
}

constexpr std::int64_t kDay = 86'400;

// Both arguments are seconds relative to kNow, but in opposite directions: expires_in counts
// forward and verified_ago counts back. The default of 600 keeps last_verified different from
// kNow, so a test can tell a confirmed session from one left alone.
Session stored_session(std::int64_t expires_in, std::int64_t verified_ago = 600) {
  return Session{.access_token = "a1",
                 .refresh_token = "r1",
                 .expires_at = plus(expires_in),
                 .user_email = "dev@example.com",
                 .user_name = "Dev",
                 .last_verified = plus(-verified_ago)};
}

std::string shown(const AuthStatus& status) { return auth_status_json(status); }

// The code under test finds its two collaborators through process-wide state: the QUARL_AUTH_URL
// variable and the single keychain entry. Both are set up before a test and put back after it, so
// tests using this fixture can't run side by side against the same keyring.
class AccountSession : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    // The keychain entry outlives the process, so a session left by an earlier, interrupted run
    // would otherwise show up as signed in.
    ASSERT_THAT(clear_session(), IsOk());
    ::setenv("QUARL_AUTH_URL", server.base_url().c_str(), 1);
  }
  // googletest calls TearDown even when SetUp has skipped or failed, so this must cope with a
  // machine that has no keyring.
  void TearDown() override {
    ::unsetenv("QUARL_AUTH_URL");
    if (testing::keyring_expected()) (void)clear_session();
  }
  // A failed ASSERT here leaves only this helper. The failure is recorded, but the calling test
  // carries on with whatever the entry held before.
  void store(const Session& session) { ASSERT_THAT(save_session(session), IsOk()); }
  // The status check, with what it wrote to standard error.
  AuthStatus check(std::string& err) {
    ::testing::internal::CaptureStderr();
    AuthStatus status = check_auth_status(kNow);
    // Reading the text also ends the capture. The two calls must stay paired, because googletest
    // doesn't allow a second capture while one is running.
    err = ::testing::internal::GetCapturedStderr();
    return status;
  }
  void point_at_closed_port() {
    ::setenv("QUARL_AUTH_URL", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str(), 1);
  }

  // It is constructed before SetUp runs, so its address is known there. Each test gets its own,
  // but the list of received requests grows through a whole test, which is why later checks
  // compare against an earlier count.
  HttpStandIn server;
};

TEST_F(AccountSession, StatusJsonForms) {
  EXPECT_EQ(shown(SignedOut{}), R"({"state":"signed_out","reason":null})");
  EXPECT_EQ(shown(SignedOut{.reason = "gone \"now\""}), R"({"state":"signed_out","reason":"gone \"now\""})");
  EXPECT_EQ(shown(SignedIn{.email = "e", .name = "n"}), R"({"state":"signed_in","email":"e","name":"n"})");
  // A negative day count is written as it stands; the serializer doesn't clamp it to zero.
  EXPECT_EQ(shown(SignedInOffline{.email = "e", .name = "n", .days_remaining = -3}),
            R"({"state":"signed_in_offline","email":"e","name":"n","days_remaining":-3})");
}

TEST_F(AccountSession, NoSessionOrAFreshOneNeedsNoRequest) {
  std::string err;
  EXPECT_EQ(check(err), (AuthStatus{SignedOut{}}));
  // A session counts as fresh while more than 120 seconds of its lifetime remain, so 121 is the
  // smallest whole number that needs no refresh.
  store(stored_session(121));
  EXPECT_EQ(check(err), (AuthStatus{SignedIn{.email = "dev@example.com", .name = "Dev"}}));
  // Still fresh a nanosecond inside the margin's edge.
  Session edge = stored_session(120);
  // Expiry is now 120 seconds and one nanosecond away. The comparison has to include nanos: on
  // seconds alone this would look like exactly 120, which is already due.
  edge.expires_at.nanos += 1;
  store(edge);
  EXPECT_EQ(check(err), (AuthStatus{SignedIn{.email = "dev@example.com", .name = "Dev"}}));
  // Covers the three checks above together.
  EXPECT_TRUE(server.received().empty());
  EXPECT_EQ(err, "");
  // A fresh answer doesn't rewrite the entry: last_verified is still ten minutes old, not kNow.
  EXPECT_EQ(load_session(), edge);
}

TEST_F(AccountSession, DueSessionIsRefreshedAndSaved) {
  // The answer supplies only tokens and a lifetime; the user's name and email carry over from the
  // stored session. A missing lifetime becomes 900 seconds, and a missing or null refresh token
  // keeps the old one. A lifetime of -1 is taken literally: the session is saved as already
  // expired, yet this check still reports signed in. Each refresh moves last_verified to kNow,
  // which restarts the offline grace.
  const struct {
    const char* name;
    std::int64_t expires_in;
    std::string answer;
    Session renewed;
  } cases[] = {
      {"exactly at the margin, bare answer keeps the refresh token", 120, R"({"access_token":"a2"})",
       Session{.access_token = "a2", .refresh_token = "r1", .expires_at = plus(900), .user_email = "dev@example.com",
               .user_name = "Dev", .last_verified = kNow}},
      {"expired, full answer", -5000,
       R"({"access_token":"a3","token_type":"Bearer","refresh_token":"r3","expires_in":3600})",
       Session{.access_token = "a3", .refresh_token = "r3", .expires_at = plus(3600), .user_email = "dev@example.com",
               .user_name = "Dev", .last_verified = kNow}},
      {"null refresh token, negative lifetime", 0, R"({"access_token":"a4","refresh_token":null,"expires_in":-1})",
       Session{.access_token = "a4", .refresh_token = "r1", .expires_at = plus(-1), .user_email = "dev@example.com",
               .user_name = "Dev", .last_verified = kNow}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests from earlier cases are still in the list, so the case checks for exactly one more.
    const std::size_t before = server.received().size();
    store(stored_session(c.expires_in));
    server.script({StandInReply::json(200, c.answer)});
    std::string err;
    EXPECT_EQ(check(err), (AuthStatus{SignedIn{.email = "dev@example.com", .name = "Dev"}}));
    EXPECT_EQ(err, "");
    EXPECT_EQ(load_session(), c.renewed);

    const auto all = server.received();
    ASSERT_EQ(all.size(), before + 1);
    const auto& got = all.back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/api/auth/refresh");
    // Only the refresh token is sent, not the access token. The text is 22 bytes long, which is
    // the Content-Length expected below.
    EXPECT_EQ(got.body, R"({"refresh_token":"r1"})");
    const std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Length", "22"},
        {"Content-Type", "application/json"},
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
    };
    // The whole list is compared, so an additional header, such as a client's default one, fails
    // the test as well.
    EXPECT_EQ(got.headers, headers);
  }
}

TEST_F(AccountSession, RejectedRefreshSignsOutAndDeletesTheSession) {
  // An answered request with an error or redirect status is a rejection, even a 503. Only a failed
  // connection or an unreadable 200 leads to the offline path.
  const struct {
    int status;
    const char* reason;
  } cases[] = {
      {401, "account.quarl.io rejected the stored session (401 Unauthorized)."},
      {503, "account.quarl.io rejected the stored session (503 Service Unavailable)."},
      {302, "account.quarl.io rejected the stored session (302 Found)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // With 60 seconds left the session is inside the margin, so the check has to ask the service.
    store(stored_session(60));
    // The body holds a usable token on purpose: the status alone decides.
    server.script({StandInReply::json(c.status, R"({"access_token":"ignored"})")});
    std::string err;
    EXPECT_EQ(check(err), (AuthStatus{SignedOut{.reason = c.reason}}));
    // The reason travels in the status itself; unlike the offline fallback, a rejection writes
    // nothing to standard error.
    EXPECT_EQ(err, "");
    EXPECT_EQ(load_session(), std::nullopt);
  }
  // Gone for the explanation too.
  EXPECT_THAT(get_service_token(kNow), HasError("Sign in with Quarl to use the Quarl AI service."));
}

TEST_F(AccountSession, UnreadableSuccessCountsAsUnreachable) {
  // In the second case 1e3 is a whole number in value, but its exponent makes it floating point,
  // and column 37 is its last character. The third lifetime is the largest 64-bit integer, so
  // adding it to the current time would overflow; it is refused with a message instead.
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"<html>ok</html>", "expected value at line 1 column 1"},
      {R"({"access_token":"a2","expires_in":1e3})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 37"},
      {R"({"access_token":"a2","expires_in":9223372036854775807})",
       "the token lifetime of 9223372036854775807 seconds lies beyond the dates a session can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Last confirmed one day ago, which leaves 13 of the 14 days of grace.
    const Session due = stored_session(0, kDay);
    store(due);
    server.script({StandInReply::json(200, c.body)});
    std::string err;
    EXPECT_EQ(check(err), (AuthStatus{SignedInOffline{.email = "dev@example.com", .name = "Dev", .days_remaining = 13}}));
    EXPECT_EQ(err, std::string("account.quarl.io unreachable, falling back to the cached session: ") + c.message + "\n");
    // Two of the answers carried a readable new token, but nothing from a partly bad answer is
    // saved.
    EXPECT_EQ(load_session(), due);
  }
}

TEST_F(AccountSession, OfflineGraceCountsFromTheLastConfirmation) {
  point_at_closed_port();
  const std::string stale =
      "This session has not been confirmed with account.quarl.io for 14 days. Sign in again when you next have a "
      "connection.";
  // The days left are the remaining time rounded down: a second after confirmation 13 full days
  // remain, and with one hour to go the count is 0 while the user is still signed in. Only when
  // nothing remains, at exactly 14 days, does the session turn stale. The stale message counts
  // elapsed days, also rounded down, so 30 days and 5 seconds reads as 30. A confirmation dated in
  // the future isn't capped and gives 16.
  const struct {
    const char* name;
    UtcTime last_verified;
    AuthStatus expected;
  } cases[] = {
      {"just confirmed", kNow, SignedInOffline{.email = "dev@example.com", .name = "Dev", .days_remaining = 14}},
      {"a second ago", ago(1), SignedInOffline{.email = "dev@example.com", .name = "Dev", .days_remaining = 13}},
      {"13 days 23 hours ago", ago(13 * kDay + 23 * 3600),
       SignedInOffline{.email = "dev@example.com", .name = "Dev", .days_remaining = 0}},
      {"a nanosecond short of 14 days", ago(14 * kDay - 1, 999'999'999),
       SignedInOffline{.email = "dev@example.com", .name = "Dev", .days_remaining = 0}},
      {"exactly 14 days ago", ago(14 * kDay), SignedOut{.reason = stale}},
      {"30 days ago", ago(30 * kDay + 5),
       SignedOut{.reason = "This session has not been confirmed with account.quarl.io for 30 days. Sign in again when "
                           "you next have a connection."}},
      {"two days in the future", ago(-2 * kDay),
       SignedInOffline{.email = "dev@example.com", .name = "Dev", .days_remaining = 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session due = stored_session(-30);
    due.last_verified = c.last_verified;
    store(due);
    std::string err;
    EXPECT_EQ(shown(check(err)), shown(c.expected));
    // Only the start is fixed, as the rest is the connection error's own text. The count below
    // makes sure that text stays on one line.
    EXPECT_THAT(err, ::testing::StartsWith("account.quarl.io unreachable, falling back to the cached session: "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // Neither an offline answer nor a stale one touches the entry.
    EXPECT_EQ(load_session(), due);
  }
}

TEST_F(AccountSession, ServiceTokenTexts) {
  EXPECT_THAT(get_service_token(kNow), HasError("Sign in with Quarl to use the Quarl AI service."));

  // Fresh: the stored token and the base address as configured, no request.
  ::setenv("QUARL_AUTH_URL", (server.base_url() + "/").c_str(), 1);
  store(stored_session(3600));
  auto fresh = get_service_token(kNow);
  ASSERT_TRUE(fresh) << fresh.error();
  // The address is handed back exactly as configured, trailing slash included.
  EXPECT_EQ(fresh->base_url, server.base_url() + "/");
  EXPECT_EQ(fresh->access_token, "a1");
  EXPECT_TRUE(server.received().empty());

  // Due: renewed and saved. The base ends in "/", so the path follows it.
  store(stored_session(100));
  server.script({StandInReply::json(200, R"({"access_token":"a2","expires_in":600})")});
  auto renewed = get_service_token(kNow);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(renewed->access_token, "a2");
  ASSERT_EQ(server.received().size(), 1u);
  // The request path is appended to the base without merging slashes.
  EXPECT_EQ(server.received()[0].path, "//api/auth/refresh");
  EXPECT_EQ(load_session()->expires_at, plus(600));
  ::setenv("QUARL_AUTH_URL", server.base_url().c_str(), 1);

  // Unreachable: no offline grace here, and the session stays.
  const Session due = stored_session(100);
  store(due);
  server.script({StandInReply::json(200, "not json")});
  // The status check would answer signed in offline for the same reply. The parser takes the n as
  // the start of null and stops at the o, hence column 2.
  EXPECT_THAT(get_service_token(kNow),
              HasError("account.quarl.io could not be reached (expected ident at line 1 column 2). The Quarl AI "
                       "service needs an internet connection."));
  EXPECT_EQ(load_session(), due);
  point_at_closed_port();
  auto refused = get_service_token(kNow);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("account.quarl.io could not be reached ("));
  EXPECT_THAT(refused.error(), ::testing::EndsWith("). The Quarl AI service needs an internet connection."));
  // The error text is meant for display, so the refresh token must not leak into it.
  EXPECT_THAT(refused.error(), Not(HasSubstr("r1")));
  EXPECT_EQ(load_session(), due);
  ::setenv("QUARL_AUTH_URL", server.base_url().c_str(), 1);

  // Rejected: deleted.
  server.script({StandInReply::json(403, R"({"message":"revoked"})")});
  // The session stored for the unreachable cases is still there and still due, so this call does
  // reach the service. Moving this step before them would leave them without a session.
  EXPECT_THAT(get_service_token(kNow),
              HasError("account.quarl.io rejected the stored session (403 Forbidden). Sign in again."));
  EXPECT_EQ(load_session(), std::nullopt);
}

}  // namespace
}  // namespace td
