#pragma once
// Keeping the session alive: the refresh at the account service, the sign-in state the page shows,
// the access token for the maker's AI service, and signing out. Every function takes "now" from its
// caller, so the margins and the offline grace are decided against one instant.
//
// The program works without a network: an access token with more than REFRESH_MARGIN_SECONDS left is
// used without asking anyone; a due session whose refresh cannot reach the service still counts as
// signed in (offline) for OFFLINE_GRACE_SECONDS after the service last confirmed it; a session the
// service rejects is deleted at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/session.h"
#include "json/result.h"
#include "json/time.h"

namespace td {

inline constexpr std::int64_t REFRESH_MARGIN_SECONDS = 120;
inline constexpr std::int64_t OFFLINE_GRACE_SECONDS = 1'209'600;  // 14 days
inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;
inline constexpr std::chrono::seconds REFRESH_TIMEOUT{10};

// The sign-in state as the page receives it: {"state":"signed_out","reason":…},
// {"state":"signed_in","email":…,"name":…} or
// {"state":"signed_in_offline","email":…,"name":…,"days_remaining":…}.
struct SignedOut {
  // None when there simply is no session; a sentence when one was just rejected or went stale.
  std::optional<std::string> reason{};
  bool operator==(const SignedOut&) const = default;
};
struct SignedIn {
  std::string email{};
  std::string name{};
  bool operator==(const SignedIn&) const = default;
};
struct SignedInOffline {
  std::string email{};
  std::string name{};
  std::int64_t days_remaining = 0;
  bool operator==(const SignedInOffline&) const = default;
};
using AuthStatus = std::variant<SignedOut, SignedIn, SignedInOffline>;

// Compact JSON, "state" first.
[[nodiscard]] std::string auth_status_json(const AuthStatus& status);

// signed_in with the session's e-mail address and name.
[[nodiscard]] SignedIn signed_in(const Session& session);

struct RefreshError {
  std::string message{};
  // True when the service was out of reach (no client, no answer, an unreadable success answer);
  // false when it answered with a status outside 200-299, that is, it rejected the session.
  bool unreachable = false;
  bool operator==(const RefreshError&) const = default;
};

// POST {base}/api/auth/refresh with {"refresh_token":…}, no Authorization header, 10 s in all. The
// renewed session keeps the old refresh token when the answer has none, and has last_verified = now.
// Saves and deletes nothing.
[[nodiscard]] std::expected<Session, RefreshError> refresh_session(const Session& session, UtcTime now);

// Usable without a refresh: strictly more than REFRESH_MARGIN_SECONDS before expires_at.
[[nodiscard]] bool is_fresh(const Session& session, UtcTime now);

// The state to show; refreshes a due session, saves a renewed one and deletes a rejected one. When the
// service is out of reach it writes one line to standard error and applies the offline grace.
// Never fails.
[[nodiscard]] AuthStatus check_auth_status(UtcTime now);

struct ServiceToken {
  std::string base_url{};
  std::string access_token{};
};

// The base address and an access token to call the maker's AI service with, refreshing a due session
// (no offline grace here: the service needs the network anyway). Failures: the sign-in sentence, the
// could-not-be-reached sentence, or the rejection with " Sign in again." (the session is then deleted).
[[nodiscard]] Result<ServiceToken> get_service_token(UtcTime now);

inline constexpr std::string_view SIGN_IN_FOR_SERVICE = "Sign in with Quarl to use the Quarl AI service.";

}  // namespace td
