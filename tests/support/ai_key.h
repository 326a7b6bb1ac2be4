#pragma once
// The AI key as it stands in the real keychain entry, read past the code under test.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/settings.h"
#include "platform/keychain.h"
#include "profiles/passwords.h"

namespace td::testing {

// The stored key, or none when there is no entry (a keychain failure also fails the test).
inline std::optional<std::string> raw_key() {
  auto keychain = platform::open_keychain();
  EXPECT_TRUE(keychain) << keychain.error();
  auto stored = platform::read_secret(*keychain, KEYCHAIN_SERVICE, API_KEY_USER);
  EXPECT_TRUE(stored) << stored.error();
  return stored ? *stored : std::nullopt;
}

}  // namespace td::testing
