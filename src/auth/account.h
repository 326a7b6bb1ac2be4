#pragma once
// Where the maker's account service is, and the token answer it gives at sign-in and at refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/result.h"
#include "json/time.h"

namespace td {

// The built-in account service. Messages about the maker's services name AUTH_HOST_NAME even when
// QUARL_AUTH_URL sends the requests elsewhere, so a user never sees a developer's address.
inline constexpr std::string_view AUTH_BASE_URL = "https://account.quarl.io";
inline constexpr std::string_view AUTH_HOST_NAME = "account.quarl.io";
inline constexpr std::string_view AUTH_URL_VARIABLE = "QUARL_AUTH_URL";

// QUARL_AUTH_URL when it is set and valid UTF-8, exactly as given (empty and a trailing "/"
// included); otherwise AUTH_BASE_URL. Read afresh at every call. Paths are appended unchanged.
[[nodiscard]] std::string resolve_auth_base_url();

// Without expires_in an access token lives this long.
inline constexpr std::int64_t DEFAULT_TOKEN_LIFETIME_SECONDS = 900;

struct TokenResponse {
  std::string access_token{};
  std::optional<std::string> refresh_token{};
  // A JSON integer within the signed 64-bit range; zero and negative values are taken as they are.
  std::optional<std::int64_t> expires_in{};
  bool operator==(const TokenResponse&) const = default;
};

// The JSON reader's error text on failure.
[[nodiscard]] Result<TokenResponse> read_token_response(std::string_view text);

// now + expires_in (900 s when absent). Fails when the instant lies outside the years a stored time
// can hold (0000-9999), so an absurd lifetime is caught before anything is saved.
[[nodiscard]] Result<UtcTime> token_expiry(UtcTime now, const TokenResponse& token);

}  // namespace td

template <>
struct td::json::RecordDesc<td::TokenResponse> {
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields = std::make_tuple(td::json::field("access_token", &td::TokenResponse::access_token),
                                                 td::json::field("refresh_token", &td::TokenResponse::refresh_token),
                                                 td::json::field("expires_in", &td::TokenResponse::expires_in));
};
