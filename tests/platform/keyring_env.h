#pragma once
// Keychain tests need the unlocked keyring that scripts/services/in-session starts. Outside it
// they skip; under CI=true a missing keyring is a failure, never a skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace td::testing {

inline bool keyring_expected() {
  const char* v = std::getenv("TD_KEYRING");
  return v != nullptr && std::string_view(v) == "1";
}

inline bool running_in_ci() {
  const char* v = std::getenv("CI");
  return v != nullptr && std::string_view(v) == "true";
}

}  // namespace td::testing

// For SetUp(): a fatal failure or a skip there stops the test body.
#define TD_REQUIRE_KEYRING()                                                                      \
  do {                                                                                            \
    if (!::td::testing::keyring_expected()) {                                                     \
      if (::td::testing::running_in_ci()) FAIL() << "TD_KEYRING is not set: no keyring under CI"; \
      GTEST_SKIP() << "no keyring (run under dbus-run-session -- scripts/services/in-session)";   \
    }                                                                                             \
  } while (0)
