/*
 * Pins the JSON form of connection profiles in both directions: which texts are accepted, the
 * exact wording of refusals, and the exact bytes written. Single profiles are read twice, once
 * straight from text and once through a parsed json::Value, and both routes must agree on the
 * profile or on the reason for refusing it. Lists are checked in a compact form and in a pretty
 * form held in golden files. kOrders and kAnalytics are the shared expected values: the first
 * leaves the optional fields at their defaults, the second sets them all.
 */
#include "profiles/profile_json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/value.h"
#include "support/files.h"
#include "support/matchers.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;

// The bytes stand in the order of the text form, so this is 67e55044-10b1-426f-9247-bb680e5fe0c8,
// the id used in most inputs below.
constexpr Uuid kOrdersId{{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8}};
constexpr Uuid kAnalyticsId{{0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e}};

// The optional fields are left out on purpose, so comparing with this value also checks the
// defaults: encrypt true, trust_server_certificate false, production, allow_apply false and a
// timeout of 30.
const ConnectionProfile kOrders{.id = kOrdersId,
                                .name = "Orders - prod",
                                .engine = Engine::sql_server,
                                .host = "db01.example.com",
                                .port = 1433,
                                .database = "orders",
                                .username = "sa_reader"};

// Every optional field differs from its default, and the name mixes outer spaces, quotes, a tab, a
// backslash, non-ASCII letters and a control character to exercise escaping. The literal is split
// before "d" because a hex escape takes all hex digits that follow, and d is one. The timeout is
// the largest 64-bit unsigned value, which a reader going through double would round.
const ConnectionProfile kAnalytics{.id = kAnalyticsId,
                                   .name = " Tr\xc3\xa4" "d \"test\"\t\\ \xce\xb1\x1f ",
                                   .engine = Engine::postgres,
                                   .host = "127.0.0.1",
                                   .port = 5432,
                                   .database = "analytics",
                                   .username = "",
                                   .encrypt = false,
                                   .trust_server_certificate = true,
                                   .environment = Environment::staging,
                                   .allow_apply = true,
                                   .query_timeout_seconds = 18446744073709551615u};

// Binary mode keeps the bytes as stored for exact comparison. A file that cannot be opened yields
// an empty string, which then fails against the expected text.
std::string fixture(const char* name) {
  std::ifstream in(std::string(TD_FIXTURES) + "/profiles/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The profile from text, and from the same text parsed first: the two readers share their rules.
Result<ConnectionProfile> from_value_of(std::string_view text) {
  auto value = json::parse_value(text);
  // The prefix sets a syntax error in the test's own input apart from a refusal by the profile
  // reader, so it can never match an expected message by accident.
  if (!value) return fail("test input does not parse: " + value.error());
  return deserialize_connection_profile_value(*value);
}

// The seven keys without defaults, 169 characters long. The columns expected in the refusal cases
// depend on this length, so changing any value here shifts them.
constexpr std::string_view kRequired =
    R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Orders - prod","engine":"sql_server",)"
    R"("host":"db01.example.com","port":1433,"database":"orders","username":"sa_reader")";

// Appended piece by piece: g++ 12 at -O3 misreads "literal" + std::string as an overlapping copy.
std::string object_with(std::string_view extra) {
  std::string text = "{";
  text += kRequired;
  // The comma is added only when something follows, since a trailing comma would be invalid JSON.
  // Extra keys therefore start at column 172: one brace, 169 characters and the comma come before
  // them.
  if (!extra.empty()) {
    text += ',';
    text += extra;
  }
  text += '}';
  return text;
}

TEST(ProfileJson, AbsentOptionalKeysTakeTheirDefaults) {
  // Three ways to leave the options out: an object with the required keys only, an array that
  // gives fields by position and stops after the seventh, and an object whose unknown keys, one of
  // them nested, are skipped.
  const std::string forms[] = {
      object_with(""),
      R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Orders - prod","sql_server","db01.example.com",1433,"orders","sa_reader"])",
      object_with(R"("password":"hunter2","nested":{"a":[1,{"b":null}]})"),
  };
  for (const auto& text : forms) {
    SCOPED_TRACE(text);
    EXPECT_THAT(deserialize_connection_profile(text), HasValue(kOrders));
    EXPECT_THAT(from_value_of(text), HasValue(kOrders));
  }
}

TEST(ProfileJson, AcceptsEveryValueForm) {
  struct Case {
    std::string text;
    ConnectionProfile expected;
  };
  // Starts from a copy of kOrders, so each case spells out just the fields its input changes.
  auto with = [](auto change) {
    ConnectionProfile p = kOrders;
    change(p);
    return p;
  };
  // Ids are accepted in upper case, in braces, with the urn:uuid: prefix, or as 32 bare digits. An
  // enum may be a word or an object with the variant as its key and null as its value. The arrays
  // that carry all twelve elements also cover the ends of the number ranges: 0 and 65535 for the
  // port, 0 and 18446744073709551615 for the timeout.
  const Case cases[] = {
      {R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"Orders - prod","engine":"sql_server","host":"db01.example.com","port":1433,"database":"orders","username":"sa_reader"})",
       kOrders},
      {R"(["{67e55044-10b1-426f-9247-bb680e5fe0c8}","Orders - prod","sql_server","db01.example.com",1433,"orders","sa_reader"])",
       kOrders},
      {R"(["urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","Orders - prod","sql_server","db01.example.com",1433,"orders","sa_reader"])",
       kOrders},
      {R"(["00000000000000000000000000000000","Orders - prod",{"postgres":null},"db01.example.com",0,"orders","sa_reader",false,true,{"staging":null},true,0])",
       with([](ConnectionProfile& p) {
         // Thirty-two zero digits are a valid id and read as the all-zero Uuid, not as a missing
         // one.
         p.id = Uuid{};
         p.engine = Engine::postgres;
         p.port = 0;
         p.encrypt = false;
         p.trust_server_certificate = true;
         p.environment = Environment::staging;
         p.allow_apply = true;
         p.query_timeout_seconds = 0;
       })},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","Orders - prod","sql_server","db01.example.com",65535,"orders","sa_reader",true,false,"development",false,18446744073709551615])",
       with([](ConnectionProfile& p) {
         // The input also gives encrypt, trust_server_certificate and allow_apply, but with their
         // default values, so they need no change here.
         p.environment = Environment::development;
         p.port = 65535;
         p.query_timeout_seconds = 18446744073709551615u;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(deserialize_connection_profile(c.text), HasValue(c.expected));
    EXPECT_THAT(from_value_of(c.text), HasValue(c.expected));
  }
}

TEST(ProfileJson, RefusalsInBothReadingModes) {
  struct Case {
    std::string text;
    // The text reader knows where it stopped and adds the line and column.
    std::string from_text;
    // A parsed value has no positions left, so the suffix is absent. For some inputs the reason
    // itself differs too, because the text reader meets the problem at another stage.
    std::string from_value;
  };
  const std::string id = R"("67e55044-10b1-426f-9247-bb680e5fe0c8")";
  // Several inputs break two rules and so fix which one is reported. The first lacks both name and
  // host, and name is named. The repeated key is refused at column 18, the end of the second
  // "name", before the other missing fields matter. With thirteen elements the text reader stops
  // at the extra one, while the value reader counts them; but a port of 70000 in such an array
  // wins in both, as elements are read before the length is judged. A null environment fails as
  // syntax in text and as a wrong type in a value.
  const Case cases[] = {
      {R"({"id":)" + id + R"(,"engine":"postgres","port":5432,"database":"d","username":"u"})",
       "missing field `name` at line 1 column 107", "missing field `name`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", "duplicate field `name`"},
      {"[" + id + R"(,"n","postgres","h",5432,"d"])",
       "invalid length 6, expected struct ConnectionProfile with 12 elements at line 1 column 68",
       "invalid length 6, expected struct ConnectionProfile with 12 elements"},
      {"[" + id + R"(,"n","postgres","h",5432,"d","u",true,false,"production",false,30,null])",
       "trailing characters at line 1 column 106", "invalid length 13, expected fewer elements in array"},
      {"[" + id + R"(,"n","postgres","h",70000,"d","u",true,false,"production",false,30,null])",
       "invalid value: integer `70000`, expected u16 at line 1 column 64",
       "invalid value: integer `70000`, expected u16"},
      {object_with(R"("encrypt":null)"), "invalid type: null, expected a boolean at line 1 column 185",
       "invalid type: null, expected a boolean"},
      {object_with(R"("environment":null)"), "expected value at line 1 column 186",
       "invalid type: null, expected string or map"},
      {object_with(R"("allow_apply":1)"), "invalid type: integer `1`, expected a boolean at line 1 column 186",
       "invalid type: integer `1`, expected a boolean"},
      {object_with(R"("environment":"Staging")"),
       "unknown variant `Staging`, expected one of `production`, `staging`, `development` at line 1 column 194",
       "unknown variant `Staging`, expected one of `production`, `staging`, `development`"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13",
       "invalid value: integer `65536`, expected u16"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10",
       "invalid value: integer `-1`, expected u16"},
      {R"({"query_timeout_seconds":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 45",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"query_timeout_seconds":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 28",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string at line 1 column 7",
       "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"id":"abc"})",
       "UUID parsing failed: expected 32, 36, 38 or 45 characters, found 3 at line 1 column 11",
       "UUID parsing failed: expected 32, 36, 38 or 45 characters, found 3"},
      {R"("orders")", "invalid type: string \"orders\", expected struct ConnectionProfile at line 1 column 8",
       "invalid type: string \"orders\", expected struct ConnectionProfile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(deserialize_connection_profile(c.text), HasError(c.from_text));
    // Reaching this message also proves that the input is well-formed JSON, since from_value_of
    // reports parse errors under its own prefix.
    EXPECT_THAT(from_value_of(c.text), HasError(c.from_value));
  }
}

TEST(ProfileJson, IdsAreWrittenBackHyphenatedLowerCase) {
  auto read = deserialize_connection_profile(
      R"(["{67E55044-10B1-426F-9247-BB680E5FE0C8}","Orders - prod","sql_server","db01.example.com",1433,"orders","sa_reader"])");
  // Stops here on a refusal, because the next step dereferences the result.
  ASSERT_TRUE(read) << read.error();
  // The spelling of the input is not kept: braces and upper case are gone. Options the input left
  // out are written with their default values, so the output is always a complete object in this
  // key order.
  EXPECT_EQ(serialize_connection_profile(*read),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Orders - prod","engine":"sql_server",)"
            R"("host":"db01.example.com","port":1433,"database":"orders","username":"sa_reader","encrypt":true,)"
            R"("trust_server_certificate":false,"environment":"production","allow_apply":false,)"
            R"("query_timeout_seconds":30})");
}

TEST(ProfileJson, FileFormMatchesGoldenFiles) {
  const std::string two = fixture("two-profiles.json");
  // Writing and reading are checked against the same text, so a change to one side alone cannot
  // pass.
  EXPECT_EQ(serialize_connection_profiles_pretty({kOrders, kAnalytics}), two);
  EXPECT_THAT(deserialize_connection_profiles(two), HasValue(std::vector{kOrders, kAnalytics}));
  EXPECT_EQ(serialize_connection_profiles_pretty({}), fixture("empty.json"));
  EXPECT_THAT(deserialize_connection_profiles("[]"), HasValue(std::vector<ConnectionProfile>{}));
  // JSON whitespace is allowed before, inside and after the list, including a final line break.
  EXPECT_THAT(deserialize_connection_profiles(" \t\r\n[\n]\r\n "), HasValue(std::vector<ConnectionProfile>{}));
}

TEST(ProfileJson, CompactListHasNoWhitespace) {
  const std::string one = serialize_connection_profile(kAnalytics);
  EXPECT_EQ(serialize_connection_profiles({kAnalytics, kAnalytics}), "[" + one + "," + one + "]");
  EXPECT_EQ(serialize_connection_profiles({}), "[]");
  // Reading the compact text back proves that the awkward name and the largest timeout survive
  // their escaping and number format.
  EXPECT_THAT(deserialize_connection_profile(one), HasValue(kAnalytics));
}

TEST(ProfileJson, FileTextRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Empty text is an error, not an empty list, and a byte order mark is refused at column 1. In
  // the last case the column counts from the start of the whole text: the bracket, the
  // 171-character object, the comma and the second entry up to its port end at 237.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xef\xbb\xbf[]", "expected value at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
      {std::string("[").append(object_with("")).append(R"(,["67e55044-10b1-426f-9247-bb680e5fe0c8","n","postgres","h",70000,"d","u"]])"),
       "invalid value: integer `70000`, expected u16 at line 1 column 237"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(deserialize_connection_profiles(c.text), HasError(c.error));
  }
}

TEST(ProfileJson, EnvironmentWords) {
  EXPECT_EQ(serialize_environment(Environment::production), "production");
  EXPECT_EQ(serialize_environment(Environment::staging), "staging");
  EXPECT_EQ(serialize_environment(Environment::development), "development");
  EXPECT_THAT(match_environment_variant("development"), HasValue(Environment::development));
  // Variant words are case-sensitive, even though the hex digits of an id are not.
  EXPECT_THAT(match_environment_variant("Production"),
              HasError("unknown variant `Production`, expected one of `production`, `staging`, `development`"));
}

// The page's scenarios answer list_connections from this file; it must stay exactly what the
// core writes, or the page is tested against a form the core never sends.
TEST(ProfileJson, PageFixtureIsTheCompactListAnswer) {
  const std::string text = testing::read_file_bytes(TD_FIXTURES "/../../ui/tests/fixtures/connections.json");
  // An empty text is ruled out first, so that a fixture without content is reported as such and
  // not as a parse error.
  ASSERT_FALSE(text.empty());
  auto profiles = deserialize_connection_profiles(text);
  ASSERT_TRUE(profiles.has_value()) << profiles.error();
  // Must be an ASSERT, because the next line indexes the list.
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_EQ((*profiles)[0].environment, Environment::production);
  // Compares bytes after a full read and write, so a reordered key, a stray space or an omitted
  // default in the fixture fails.
  EXPECT_EQ(serialize_connection_profiles(*profiles), text);
}

}  // namespace
}  // namespace td
