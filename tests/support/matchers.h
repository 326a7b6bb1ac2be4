/*
 * Lets a test check a Result<T> in one EXPECT_THAT, on its value or on its error, and explains a
 * mismatch by what the result held instead.
 */
#pragma once
// Matchers for Result<T>: assert the value or the exact error text.

#include <gmock/gmock.h>

#include <string>

#include "json/result.h"

namespace td::testing {

MATCHER_P(HasValue, expected, "has value " + ::testing::PrintToString(expected)) {
  if (!arg) {
    *result_listener << "error: " << arg.error();
    return false;
  }
  // The error case has returned by now, so dereferencing is valid; Eq adds its own explanation.
  return ::testing::ExplainMatchResult(::testing::Eq(expected), *arg, result_listener);
}

MATCHER(IsOk, "succeeds") {
  if (!arg) *result_listener << "error: " << arg.error();
  return arg.has_value();
}

MATCHER_P(HasError, text, std::string("fails with \"") + std::string(text) + "\"") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  // The whole text must be equal, so a missing full stop already fails.
  if (arg.error() != std::string(text)) {
    *result_listener << "error: " << arg.error();
    return false;
  }
  return true;
}

MATCHER_P(ErrorContains, text, std::string("fails with a text containing \"") + std::string(text) + "\"") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "error: " << arg.error();
  // The search respects letter case.
  return arg.error().find(text) != std::string::npos;
}

}  // namespace td::testing
