/*
 * Finds the account service's base address, reads its token reply and turns the token's lifetime
 * into an absolute expiry, counted from the time the caller passes in.
 */
#include "auth/account.h"

#include <cstdlib>

#include "json/text.h"
#include "json/utf8.h"

namespace td {

std::string resolve_auth_base_url() {
  const char* value = std::getenv(std::string(AUTH_URL_VARIABLE).c_str());
  if (value == nullptr || !json::detail::is_utf8(value)) return std::string(AUTH_BASE_URL);
  return value;
}

Result<TokenResponse> read_token_response(std::string_view text) { return json::from_text<TokenResponse>(text); }

Result<UtcTime> token_expiry(UtcTime now, const TokenResponse& token) {
  static const UtcTime first = json::utc_from_civil(0, 1, 1, 0, 0, 0, 0).value();
  static const UtcTime last = json::utc_from_civil(9999, 12, 31, 23, 59, 59, 999'999'999).value();
  const std::int64_t lifetime = token.expires_in.value_or(DEFAULT_TOKEN_LIFETIME_SECONDS);
  UtcTime expiry{.seconds = 0, .nanos = now.nanos};
  // The overflow test must come first: it fills in expiry.seconds, and on overflow || stops before
  // a wrapped sum is compared. With now at 1000 s and no expires_in, the expiry is 1900 s.
  if (__builtin_add_overflow(now.seconds, lifetime, &expiry.seconds) || expiry < first || expiry > last)
    return fail("the token lifetime of " + json::format_i64(lifetime) + " seconds lies beyond the dates a session can hold");
  return expiry;
}

}  // namespace td
