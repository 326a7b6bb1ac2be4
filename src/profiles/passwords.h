#pragma once
// Connection passwords in the keychain: service io.quarl.tunedesk, user name the connection id
// as hyphenated lower-case text, the password stored unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "json/uuid.h"
#include "platform/keychain.h"

namespace td {

inline constexpr std::string_view KEYCHAIN_SERVICE = "io.quarl.tunedesk";

// None when no password is saved. Failures: "open keychain: {e}", "read password from keychain: {e}".
[[nodiscard]] Result<std::optional<std::string>> read_password(const Uuid& id);
// Replaces any former password. Failures: "open keychain: {e}", "save password to keychain: {e}".
[[nodiscard]] Status save_password(const Uuid& id, std::string_view password);
// A missing entry counts as deleted. Failures: "open keychain: {e}", "delete password from keychain: {e}".
[[nodiscard]] Status delete_password(const Uuid& id);

// The same on a keychain that is already open.
[[nodiscard]] Result<std::optional<std::string>> read_password(const platform::Keychain& keychain, const Uuid& id);
[[nodiscard]] Status save_password(const platform::Keychain& keychain, const Uuid& id, std::string_view password);
[[nodiscard]] Status delete_password(const platform::Keychain& keychain, const Uuid& id);

}  // namespace td
