#pragma once
// The operating system's credential store: one secret text per (service, user name), kept by
// the Secret Service on the session bus. Errors are the store's own messages; callers wrap them
// with their own action ("open keychain: …", "read password from keychain: …").
// There is deliberately no fallback to a file.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

namespace td::platform {

// An open connection to the store. Cheap to copy.
struct Keychain {
  std::shared_ptr<void> service{};
  // When set, every operation fails with this text without reaching the store: a stand-in for
  // the failure paths that a healthy store cannot be made to show.
  std::optional<std::string> fault{};
};

// Connects to the Secret Service; fails when none answers on the session bus.
[[nodiscard]] Result<Keychain> open_keychain();

// The secret, or none when the store has no such entry.
[[nodiscard]] Result<std::optional<std::string>> read_secret(const Keychain& keychain, std::string_view service,
                                                             std::string_view user);

// Creates the entry or replaces its secret; the text is stored byte for byte.
[[nodiscard]] Status store_secret(const Keychain& keychain, std::string_view service, std::string_view user,
                                  std::string_view secret);

// Removes the entry; an entry that is not there counts as removed. A locked entry is unlocked first
// (the store may ask the user); one that stays locked fails with the store's refusal.
[[nodiscard]] Status delete_secret(const Keychain& keychain, std::string_view service, std::string_view user);

}  // namespace td::platform
