// Decoding the redirect's request line and encoding the redirect address.
#include "loopback/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace td {
namespace {

// U+FFFD in UTF-8, which stands in for bytes that do not decode to valid text.
const std::string kReplacement = "\xEF\xBF\xBD";

struct CodingCase {
  std::string input;
  std::string expected;
};

TEST(PercentCoding, Decode) {
  // Escapes become bytes first, and the bytes are then read as UTF-8: %c3%a9 joins into one
  // letter, while a lone %e9 is ill-formed and is replaced. An incomplete or non-hex escape stays
  // as written. The last case gives its length because a NUL would otherwise end the string.
  const std::vector<CodingCase> cases = {
      {"%41", "A"},
      {"%c3%a9", "\xC3\xA9"},
      {"%C3%A9", "\xC3\xA9"},
      {"%e9", kReplacement},
      {"a+b", "a b"},
      {"%2B", "+"},
      {"%4", "%4"},
      {"%", "%"},
      {"%zz", "%zz"},
      // The "%" stays; the "+" after it is still a space, and "+1" is never read as a number.
      {"%+1", "% 1"},
      {"%\xC3\xA9", "%\xC3\xA9"},
      // A four-byte sequence cut after three bytes is one ill-formed part; an overlong NUL is two.
      {"%F0%9F%98", kReplacement},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%c0%80", kReplacement + kReplacement},
      {"%00x", std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_decode(c.input), c.expected);
  }
}

// Works byte by byte: letters, digits and -._~ stay, the rest becomes % with two upper-case hex
// digits. A space turns into %20, not +.
TEST(PercentCoding, Encode) {
  const std::vector<CodingCase> cases = {
      {"http://127.0.0.1:53124/callback", "http%3A%2F%2F127.0.0.1%3A53124%2Fcallback"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e%\xC3\xA9", "a%20b%2Bc%26d%3De%25%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_encode(c.input), c.expected);
    // The round trip holds for these inputs because they are valid UTF-8; a stray byte would come
    // back as U+FFFD.
    EXPECT_EQ(percent_decode(percent_encode(c.input)), c.input);
  }
}

struct QueryCase {
  std::string name;
  std::string line;
  CallbackParams expected;
};

// The line is split into words, the second word at its first ?, the query at each & and each piece
// at its first =. Decoding comes last, so the %26 in a%26b+c yields a literal & inside the value
// and does not start a new pair.
TEST(CallbackQuery, RequestLines) {
  // Some literals are broken in two after \x8B, since a hex escape takes in every hex digit that
  // follows, here the 2.
  const std::vector<QueryCase> cases = {
      {"code and state", "GET /callback?code=abc&state=xyz HTTP/1.1", {{"code", "abc"}, {"state", "xyz"}}},
      {"a repeated key keeps the last", "GET /?a=1&a=2 HTTP/1.1", {{"a", "2"}}},
      {"a key without = is skipped", "GET /?flag&b= HTTP/1.1", {{"b", ""}}},
      {"the value keeps further =", "GET /?x=1=2 HTTP/1.1", {{"x", "1=2"}}},
      {"empty pieces and an empty key", "GET /?&&=v&k=& HTTP/1.1", {{"", "v"}, {"k", ""}}},
      {"only the first ? starts the query", "GET /p?q=1?r=2 HTTP/1.1", {{"q", "1?r=2"}}},
      {"keys and values are decoded", "GET /?st%61te=a%26b+c HTTP/1.1", {{"state", "a&b c"}}},
      {"no query", "GET /callback HTTP/1.1", {}},
      {"no path", "GET", {}},
      {"empty line", "", {}},
      {"runs of white space", "  GET \t\t /?a=1   HTTP/1.1", {{"a", "1"}}},
      {"non-ASCII white space separates", "GET\xC2\xA0/?a=1\xE3\x80\x80HTTP/1.1", {{"a", "1"}}},
      {"a zero-width space is no white space", "GET /?a=1\xE2\x80\x8B" "2 HTTP/1.1", {{"a", "1\xE2\x80\x8B" "2"}}},
      {"the target is the second word whatever the method", "POST /anything?code=1", {{"code", "1"}}},
      {"a query in the third word is not read", "GET / HTTP/1.1?code=1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_callback_query(c.line), c.expected);
  }
}

}  // namespace
}  // namespace td
