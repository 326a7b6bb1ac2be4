/*
 * Pins three account steps that run without a network: reading a token response, turning its
 * lifetime into an expiry date, and choosing the auth base address. The first two chain in a
 * sign-in, since token_expiry takes the TokenResponse that read_token_response yields. Error texts
 * are compared whole, so rewording one breaks a case here.
 */
#include "auth/account.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "json/text.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;

// The column in an error is where the parser stood when it gave up. For 3600.0 the key and colon
// end at column 33 and the six characters of the number at 39. Unknown keys such as scope are
// skipped, while null is accepted for the optional members but not for access_token.
TEST(TokenResponse, ReadTable) {
  const struct {
    const char* body;
    Result<TokenResponse> expected;
  } cases[] = {
      {R"({"access_token":"a"})", TokenResponse{.access_token = "a"}},
      {R"({"token_type":"Bearer","access_token":"a","refresh_token":"r","expires_in":3600,"scope":["x"]})",
       TokenResponse{.access_token = "a", .refresh_token = "r", .expires_in = 3600}},
      {R"({"access_token":"a","refresh_token":null,"expires_in":null})", TokenResponse{.access_token = "a"}},
      {R"({"access_token":"a","expires_in":-30})", TokenResponse{.access_token = "a", .expires_in = -30}},
      {R"({"access_token":"a","expires_in":9223372036854775807})",
       TokenResponse{.access_token = "a", .expires_in = 9223372036854775807}},
      {R"({"access_token":"a","expires_in":3600.0})",
       fail("invalid type: floating point `3600.0`, expected i64 at line 1 column 39")},
      {R"({"access_token":"a","expires_in":1e3})",
       fail("invalid type: floating point `1000.0`, expected i64 at line 1 column 36")},
      {R"({"access_token":"a","expires_in":9223372036854775808})",
       fail("invalid value: integer `9223372036854775808`, expected i64 at line 1 column 52")},
      {R"({"refresh_token":"r"})", fail("missing field `access_token` at line 1 column 21")},
      {R"({"access_token":null})", fail("invalid type: null, expected a string at line 1 column 20")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto got = read_token_response(c.body);
    if (c.expected) {
      EXPECT_THAT(got, HasValue(*c.expected));
    } else {
      EXPECT_THAT(got, HasError(c.expected.error()));
    }
  }
}

// With no lifetime given, 15 minutes are assumed: 08:00:00.5 becomes 08:15:00.5, fraction kept.
// Zero and negative lifetimes are taken literally, so an expiry may lie in the past.
TEST(TokenResponse, ExpiryIsNowPlusTheLifetime) {
  const UtcTime now = json::parse_rfc3339("2025-03-01T08:00:00.5Z").value();
  const auto expiry = [&](std::optional<std::int64_t> seconds) {
    return token_expiry(now, TokenResponse{.access_token = "a", .expires_in = seconds});
  };
  EXPECT_THAT(expiry(std::nullopt), HasValue(json::parse_rfc3339("2025-03-01T08:15:00.5Z").value()));
  EXPECT_THAT(expiry(0), HasValue(now));
  EXPECT_THAT(expiry(-60), HasValue(json::parse_rfc3339("2025-03-01T07:59:00.5Z").value()));
  EXPECT_THAT(expiry(9223372036854775807),
              HasError("the token lifetime of 9223372036854775807 seconds lies beyond the dates a session can hold"));
  // This sum fits in 64 bits but lands some 9500 years ahead, past the four-digit years of RFC
  // 3339, so a check for integer overflow alone would not catch it.
  EXPECT_THAT(expiry(300'000'000'000), HasError("the token lifetime of 300000000000 seconds lies beyond the dates a "
                                                "session can hold"));
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // a signed literal.
  EXPECT_FALSE(expiry(-9223372036854775807 - 1));
}

TEST(AuthBaseUrl, FromTheEnvironmentUnchangedElseBuiltIn) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"unset", std::nullopt, "https://account.quarl.io"},
      {"empty", "", ""},
      {"trailing slash kept", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"a path kept", "https://staging.example.com/auth", "https://staging.example.com/auth"},
      {"not UTF-8", "http://h\xff/", "https://account.quarl.io"},
      {"a surrogate is not UTF-8", "http://\xed\xa0\x80/", "https://account.quarl.io"},
  };
  // The variable belongs to the whole process, so each case sets or removes it, and it is removed
  // after the loop to keep later tests from inheriting the last value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv("QUARL_AUTH_URL", c.value->c_str(), 1);
    } else {
      ::unsetenv("QUARL_AUTH_URL");
    }
    EXPECT_EQ(resolve_auth_base_url(), c.expected);
  }
  ::unsetenv("QUARL_AUTH_URL");
}

}  // namespace
}  // namespace td
