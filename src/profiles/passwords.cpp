/*
 * Reads, saves and deletes a connection's password under the text form of its id, and puts the
 * failed action in front of the store's message. The overloads that take only an id open a
 * keychain for that one call and hand it to the overload that does the work.
 */
#include "profiles/passwords.h"

#include "profiles/uuid_text.h"

namespace td {
namespace {

// Success passes through unchanged; the error "x" in the context "save password to keychain"
// becomes "save password to keychain: x".
[[nodiscard]] Status in_context(Status status, std::string_view context) {
  if (!status) return fail(std::string(context) + ": " + status.error());
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_password(const platform::Keychain& keychain, const Uuid& id) {
  // format_uuid gives an id one spelling, so saving, reading and deleting meet at the same entry.
  return TRY_CTX(platform::read_secret(keychain, KEYCHAIN_SERVICE, format_uuid(id)), "read password from keychain");
}

Status save_password(const platform::Keychain& keychain, const Uuid& id, std::string_view password) {
  return in_context(platform::store_secret(keychain, KEYCHAIN_SERVICE, format_uuid(id), password),
                    "save password to keychain");
}

Status delete_password(const platform::Keychain& keychain, const Uuid& id) {
  return in_context(platform::delete_secret(keychain, KEYCHAIN_SERVICE, format_uuid(id)),
                    "delete password from keychain");
}

Result<std::optional<std::string>> read_password(const Uuid& id) {
  auto keychain = TRY_CTX(platform::open_keychain(), "open keychain");
  return read_password(keychain, id);
}

Status save_password(const Uuid& id, std::string_view password) {
  auto keychain = TRY_CTX(platform::open_keychain(), "open keychain");
  return save_password(keychain, id, password);
}

Status delete_password(const Uuid& id) {
  auto keychain = TRY_CTX(platform::open_keychain(), "open keychain");
  return delete_password(keychain, id);
}

}  // namespace td
