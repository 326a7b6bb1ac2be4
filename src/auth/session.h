#pragma once
// The signed-in session and its keychain entry (service io.quarl.tunedesk, user name "session"),
// held as compact JSON. At most one session exists; every caller loads its own copy, changes it and
// saves it back. Nothing caches it, and no lock orders concurrent writers: the last write wins.
// Tokens never leave this entry: no log, no error text, no file.

#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/result.h"
#include "json/time.h"
#include "platform/keychain.h"

namespace td {

struct Session {
  std::string access_token{};
  // Empty when the account service never gave one.
  std::string refresh_token{};
  // Issue time plus lifetime.
  UtcTime expires_at{};
  std::string user_email{};
  std::string user_name{};
  // The sign-in or the last successful refresh; the offline grace counts from here.
  UtcTime last_verified{};
  bool operator==(const Session&) const = default;
};

inline constexpr std::string_view SESSION_USER = "session";

// The stored form: the six keys in field order, times in UTC with "Z" and the fewest of 0, 3, 6 or 9
// fraction digits that hold them.
[[nodiscard]] std::string session_text(const Session& session);

// Keys in any order or the six values as an array; unknown keys are skipped; every key is
// required and may appear once; times may carry any offset. The error is the JSON reader's.
[[nodiscard]] Result<Session> read_session(std::string_view text);

// The stored session, or none: no keychain, no entry, a read failure or an entry that does not read
// as a session. Reports nothing and leaves an unreadable entry where it is.
[[nodiscard]] std::optional<Session> load_session();
[[nodiscard]] std::optional<Session> load_session(const platform::Keychain& keychain);

// Replaces any stored session. Failures: "encode session: {e}", "open keychain: {e}",
// "save session to keychain: {e}".
[[nodiscard]] Status save_session(const Session& session);
[[nodiscard]] Status save_session(const platform::Keychain& keychain, const Session& session);

// A missing entry counts as cleared. Failures: "open keychain: {e}", "clear session: {e}".
[[nodiscard]] Status clear_session();
[[nodiscard]] Status clear_session(const platform::Keychain& keychain);

}  // namespace td

template <>
struct td::json::RecordDesc<td::Session> {
  static constexpr std::string_view name = "Session";
  static constexpr auto fields = std::make_tuple(td::json::field("access_token", &td::Session::access_token),
                                                 td::json::field("refresh_token", &td::Session::refresh_token),
                                                 td::json::field("expires_at", &td::Session::expires_at),
                                                 td::json::field("user_email", &td::Session::user_email),
                                                 td::json::field("user_name", &td::Session::user_name),
                                                 td::json::field("last_verified", &td::Session::last_verified));
};
