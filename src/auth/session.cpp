#include "auth/session.h"

#include "profiles/passwords.h"

namespace td {

std::string session_text(const Session& session) { return json::to_compact(session); }

Result<Session> read_session(std::string_view text) { return json::from_text<Session>(text); }

std::optional<Session> load_session(const platform::Keychain& keychain) {
  auto stored = platform::read_secret(keychain, KEYCHAIN_SERVICE, SESSION_USER);
  if (!stored || !*stored) return std::nullopt;
  auto session = read_session(**stored);
  if (!session) return std::nullopt;
  return std::move(*session);
}

std::optional<Session> load_session() {
  auto keychain = platform::open_keychain();
  if (!keychain) return std::nullopt;
  return load_session(*keychain);
}

Status save_session(const platform::Keychain& keychain, const Session& session) {
  // The writer cannot fail on a Session (texts come from the JSON reader, so they are UTF-8, and times
  // are kept within the years the writer covers), so "encode session" has no path of its own here.
  const std::string text = session_text(session);
  if (auto stored = platform::store_secret(keychain, KEYCHAIN_SERVICE, SESSION_USER, text); !stored)
    return fail("save session to keychain: " + stored.error());
  return {};
}

Status save_session(const Session& session) {
  auto keychain = TRY_CTX(platform::open_keychain(), "open keychain");
  return save_session(keychain, session);
}

Status clear_session(const platform::Keychain& keychain) {
  if (auto cleared = platform::delete_secret(keychain, KEYCHAIN_SERVICE, SESSION_USER); !cleared)
    return fail("clear session: " + cleared.error());
  return {};
}

Status clear_session() {
  auto keychain = TRY_CTX(platform::open_keychain(), "open keychain");
  return clear_session(keychain);
}

}  // namespace td
