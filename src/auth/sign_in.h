#pragma once
// Browser sign-in to the account service: OAuth 2.0 authorization code with PKCE (S256). The
// browser is sent to the service's authorize address, the service sends it back to a one-shot
// listener on 127.0.0.1, the code is exchanged for tokens, the profile is asked for, and the
// session is stored. The verifier never leaves this computer except in the token request.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/status.h"
#include "json/result.h"
#include "loopback/listener.h"
#include "platform/keychain.h"

namespace td {

inline constexpr std::string_view SIGN_IN_CLIENT_ID = "quarltunedesk-app";
inline constexpr std::chrono::seconds SIGN_IN_HTTP_TIMEOUT{20};
inline constexpr std::string_view DEFAULT_PROFILE_EMAIL = "(signed in)";
inline constexpr std::string_view DEFAULT_PROFILE_NAME = "Quarl account";

// Opens the complete authorization address in the browser; tests stand in for the browser here.
using BrowserOpener = std::function<Status(const std::string& address)>;

struct SignInSeams {
  // The desktop's default handler when empty.
  BrowserOpener open_browser{};
  // The keychain the session is saved to; opened at the save when empty.
  std::optional<platform::Keychain> keychain{};
  RedirectLimits listener{};
};

// SHA-256 of the verifier's bytes in URL-safe base64 without "=" padding: 43 characters.
[[nodiscard]] std::string derive_pkce_challenge(std::string_view verifier);

// The whole sign-in; its answer comes once the browser has come back (or the wait has ended) and both
// requests are done. Every failure is the text the page shows.
[[nodiscard]] Result<SignedIn> sign_in(const SignInSeams& seams = {});

}  // namespace td
