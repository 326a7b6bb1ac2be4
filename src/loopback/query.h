#pragma once
// The query texts of the sign-in redirect: decoding the browser's request line into parameters, and
// encoding a value for an address.

#include <map>
#include <string>
#include <string_view>

namespace td {

// Each key at most once; the order carries no meaning.
using CallbackParams = std::map<std::string, std::string>;

// The target (second white-space-separated word, any Unicode white space) of an HTTP request line,
// its query after the first "?", split at "&"; pieces without "=" are skipped, both sides are
// percent-decoded, and a later key replaces an earlier one. Empty without a target or a "?".
[[nodiscard]] CallbackParams parse_callback_query(std::string_view request_line);

// "+" is a space and "%" with two hexadecimal digits is that byte; any other "%" stays as it is.
// The bytes are then read as UTF-8, each ill-formed sequence becoming U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view component);

// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace td
