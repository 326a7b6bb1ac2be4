// The session's stored form and its keychain entry, against the real Secret Service.
#include "auth/session.h"

#include <gtest/gtest.h>

#include <string>

#include "json/text.h"
#include "platform/keychain.h"
#include "platform/keyring_env.h"
#include "profiles/passwords.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;
using testing::IsOk;

UtcTime at(std::string_view text) { return json::parse_rfc3339(text).value(); }

// Values chosen to exercise the writer: a quote that needs escaping, a two-byte UTF-8 letter that
// is stored as it is, one date without a fraction and one with milliseconds.
const Session kSession{.access_token = "a\"1",
                       .refresh_token = "r1",
                       .expires_at = at("2025-03-01T08:05:05Z"),
                       .user_email = "dev@example.com",
                       .user_name = "D\xc3\xa9v",
                       .last_verified = at("2025-03-01T07:50:05.120Z")};

// The exact bytes expected in the keychain for kSession. The accented letter sits in an ordinary
// literal between raw ones, because raw strings do not process hex escapes.
const std::string kText =
    R"({"access_token":"a\"1","refresh_token":"r1","expires_at":"2025-03-01T08:05:05Z",)"
    R"("user_email":"dev@example.com","user_name":"D)" "\xc3\xa9" R"(v","last_verified":"2025-03-01T07:50:05.120Z"})";

// Field order and the lack of spaces are part of the stored form, and reading the text back must
// give an equal session.
TEST(SessionText, StoredFormIsCompactInFieldOrder) {
  EXPECT_EQ(session_text(kSession), kText);
  EXPECT_THAT(read_session(kText), HasValue(kSession));
}

// Digits come in groups of three: 120'000'000 ns needs three (.120), 123'456'000 needs six, 1
// needs nine, and zero drops the point as well.
TEST(SessionText, FractionHasTheFewestDigitsThatHoldIt) {
  const struct {
    std::uint32_t nanos;
    const char* text;
  } cases[] = {
      {0, "2025-03-01T08:05:05Z"},
      {120'000'000, "2025-03-01T08:05:05.120Z"},
      {123'456'000, "2025-03-01T08:05:05.123456Z"},
      {1, "2025-03-01T08:05:05.000000001Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Session s = kSession;
    s.expires_at.nanos = c.nanos;
    // Both dates get the same time so that one case covers both places. The searches below tell
    // them apart by key and by what follows: a comma after expires_at, the closing brace after
    // last_verified, the last field.
    s.last_verified = s.expires_at;
    const std::string q = std::string("\"") + c.text + "\"";
    const std::string text = session_text(s);
    EXPECT_NE(text.find(R"("expires_at":)" + q + ","), std::string::npos) << text;
    EXPECT_NE(text.find(R"("last_verified":)" + q + "}"), std::string::npos) << text;
    EXPECT_THAT(read_session(text), HasValue(s));
  }
}

// Reading is more lenient than writing: offsets, other key orders, unknown keys and a plain array
// by position are accepted. Missing or repeated keys are errors, and so are incomplete dates.
TEST(SessionText, ReadForms) {
  // Ends without a brace, since the cases that use it append their own. Its length counts in the
  // expected columns: 56 characters before it, 71 in it and the brace give column 128 for the
  // missing key.
  const std::string tail = R"("user_email":"e","user_name":"n","last_verified":"2025-03-01T07:00:00Z")";
  // The one session the accepted forms must all produce. The offset case reaches it because
  // 10:35:05+02:30 is 08:05:05 UTC.
  const Session plain{.access_token = "a",
                      .refresh_token = "r",
                      .expires_at = at("2025-03-01T08:05:05Z"),
                      .user_email = "e",
                      .user_name = "n",
                      .last_verified = at("2025-03-01T07:00:00Z")};
  const struct {
    const char* name;
    std::string text;
    // Holds either the session or the error. A repeated key is reported at the end of its second
    // name, column 34. The short date is reported at its closing quote, column 71: the input that
    // ends too early there is the date, not the JSON.
    Result<Session> expected;
  } cases[] = {
      {"an offset is converted to UTC",
       R"({"access_token":"a","refresh_token":"r","expires_at":"2025-03-01T10:35:05+02:30",)" + tail + "}", plain},
      {"keys in another order, one unknown",
       R"({"user_name":"n","extra":[1,{"x":null}],"refresh_token":"r","access_token":"a",)"
       R"("expires_at":"2025-03-01T08:05:05Z","user_email":"e","last_verified":"2025-03-01T07:00:00Z"})",
       plain},
      {"the array form",
       R"(["a","r","2025-03-01T08:05:05Z","e","n","2025-03-01T07:00:00Z"])", plain},
      {"a key missing",
       R"({"access_token":"a","expires_at":"2025-03-01T08:05:05Z",)" + tail + "}",
       fail("missing field `refresh_token` at line 1 column 128")},
      {"a key given twice",
       R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":"2025-03-01T08:05:05Z",)" + tail + "}",
       fail("duplicate field `access_token` at line 1 column 34")},
      {"a date that is not RFC 3339",
       R"({"access_token":"a","refresh_token":"r","expires_at":"2025-03-01 08:05",)" + tail + "}",
       fail("premature end of input at line 1 column 71")},
      {"not JSON", "session", fail("expected value at line 1 column 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_session(c.text);
    if (c.expected) {
      EXPECT_THAT(got, HasValue(*c.expected));
    } else {
      EXPECT_THAT(got, HasError(c.expected.error()));
    }
  }
}

// Gives tests two views of the same entry: the session functions under test, and raw access that
// bypasses their parsing and writing.
class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    auto opened = platform::open_keychain();
    ASSERT_TRUE(opened) << opened.error();
    keychain = *opened;
    // Starts from an empty entry even if an earlier run stopped before its TearDown.
    ASSERT_THAT(clear_session(), IsOk());
  }
  void TearDown() override {
    if (testing::keyring_expected()) (void)clear_session();
  }
  // Returns the stored text unparsed, or nullopt when there is no entry. A failed read also
  // returns nullopt, but is recorded as a test failure first. EXPECT is used because the ASSERT
  // macros need a function returning void.
  std::optional<std::string> raw() const {
    auto stored = platform::read_secret(keychain, KEYCHAIN_SERVICE, SESSION_USER);
    EXPECT_TRUE(stored) << stored.error();
    return stored ? *stored : std::nullopt;
  }
  // Plants text that save_session would not write. A failed ASSERT leaves only this helper, so the
  // calling test goes on.
  void put_raw(std::string_view text) const {
    ASSERT_THAT(platform::store_secret(keychain, KEYCHAIN_SERVICE, SESSION_USER, text), IsOk());
  }

  platform::Keychain keychain;
};

// Clearing an absent entry is a success, and a second save replaces the first instead of adding to
// it.
TEST_F(SessionStore, SaveLoadAndClear) {
  EXPECT_EQ(load_session(), std::nullopt);
  EXPECT_THAT(clear_session(), IsOk());

  ASSERT_THAT(save_session(kSession), IsOk());
  EXPECT_EQ(raw(), kText);
  EXPECT_EQ(load_session(), kSession);

  Session renewed = kSession;
  renewed.access_token = "a2";
  ASSERT_THAT(save_session(renewed), IsOk());
  EXPECT_EQ(load_session(), renewed);

  ASSERT_THAT(clear_session(), IsOk());
  EXPECT_EQ(raw(), std::nullopt);
  EXPECT_EQ(load_session(), std::nullopt);
}

// Loading must not delete or repair what it cannot read. Bad JSON, missing fields, a bad date and
// empty text all load as no session and stay byte for byte, until the next save overwrites them.
TEST_F(SessionStore, UnreadableEntryIsNoSessionAndStaysInPlace) {
  const std::string entries[] = {
      "not json",
      R"({"access_token":"a"})",
      R"({"access_token":"a","refresh_token":"r","expires_at":"yesterday","user_email":"e","user_name":"n","last_verified":"2025-03-01T07:00:00Z"})",
      "",
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    put_raw(entry);
    EXPECT_EQ(load_session(), std::nullopt);
    EXPECT_EQ(raw(), entry);
  }
  ASSERT_THAT(save_session(kSession), IsOk());
  EXPECT_EQ(raw(), kText);
}

// Load followed by save normalizes the entry: 09:05:05+01:00 becomes 08:05:05Z, .12 becomes .120,
// and the unknown plan key is lost because Session has no member to carry it.
TEST_F(SessionStore, AnExtraKeyIsDroppedOnTheNextSave) {
  put_raw(R"({"access_token":"a\"1","refresh_token":"r1","expires_at":"2025-03-01T09:05:05+01:00","plan":"pro",)"
          R"("user_email":"dev@example.com","user_name":"D)" "\xc3\xa9" R"(v","last_verified":"2025-03-01T07:50:05.12Z"})");
  const auto loaded = load_session();
  // Has to be an ASSERT: it also proves that a session was loaded before the next line
  // dereferences it.
  ASSERT_EQ(loaded, kSession);
  ASSERT_THAT(save_session(*loaded), IsOk());
  EXPECT_EQ(raw(), kText);
}

// Save and clear each put their own prefix before the store's message, while load reduces the same
// fault to no session. The entry written through the working keychain must survive all three
// calls.
TEST_F(SessionStore, StoreFailuresAreWrapped) {
  ASSERT_THAT(save_session(kSession), IsOk());
  const platform::Keychain broken{.service = keychain.service, .fault = "the store is locked"};
  EXPECT_EQ(load_session(broken), std::nullopt);
  EXPECT_THAT(save_session(broken, kSession), HasError("save session to keychain: the store is locked"));
  EXPECT_THAT(clear_session(broken), HasError("clear session: the store is locked"));
  EXPECT_EQ(raw(), kText);
}

}  // namespace
}  // namespace td
