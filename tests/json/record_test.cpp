/*
 * Checks how C++ records, lists and enums turn into JSON text and back, driven by the RecordDesc
 * and EnumDesc specialisations given for the local types. Reading is tested along two routes:
 * from_text goes straight from text to the type and its errors end in a line and column, while
 * parse_value followed by from_value goes through a parsed tree and its errors carry no position.
 * The two routes also word some errors differently, so several tables exist once per route. Most
 * tests loop over a table of input texts and expected results, and WORK_MEM and full_mixed supply
 * the values shared by the write and round-trip tests.
 */
#include "json/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/matchers.h"

namespace {

using td::testing::HasError;
using td::testing::HasValue;

// The shapes of Setting and Engine, kept local so the framework is tested on its own.
struct Setting {
  std::string name{};
  std::string value{};
  // An empty optional is written as null and read back from null. In object form the key may also
  // be left out, but in array form its place must be filled.
  std::optional<std::string> unit{};
  std::optional<std::string> source{};
  // Compares member by member, so one wrong field makes a whole-record comparison fail.
  bool operator==(const Setting&) const = default;
};

// The three enums have two, three and one enumerators because the unknown-variant error words its
// list differently for each: "`a` or `b`", "one of `a`, `b`, `c`", or just the single name.
enum class Engine { sql_server, postgres };
enum class Colour { red, green, blue };
enum class Only { one };

struct Column {
  std::string name{};
  bool nullable = false;
  bool operator==(const Column&) const = default;
};

// Every leaf type, a nested record, a list and a defaulted member.
struct Mixed {
  // The integer members differ in width and sign so that each has its own limits and its own type
  // name in errors, such as u16 for 65536 and u32 for -1.
  std::uint16_t port = 0;
  std::uint32_t version = 0;
  std::uint64_t timeout = 0;
  std::int64_t rows = 0;
  double ms = 0.0;
  bool flag = false;
  td::UtcTime at{};
  Engine engine = Engine::sql_server;
  // The default is deliberately not an empty list: a test can then tell a member that took its
  // default (one column, "dflt") from one that was read as [].
  std::vector<Column> columns{Column{"dflt", true}};
  std::optional<std::vector<std::string>> names{};
  std::optional<Setting> setting{};
  bool operator==(const Mixed&) const = default;
};

// A member that only the object form may leave out.
struct Tagged {
  // A non-empty default, so that an id left out of the object shows up as "none" and not as an
  // empty string.
  std::string id{"none"};
  std::string name{};
  bool operator==(const Tagged&) const = default;
};

}  // namespace

// The unnamed namespace is closed before these specialisations, since a template of td::json can't
// be specialised from inside a namespace that doesn't enclose it. They must also come before the
// first use of the types in the tests below.
template <>
struct td::json::RecordDesc<Tagged> {
  static constexpr std::string_view name = "Tagged";
  // With defaulted_in_object, {"name":"n"} gives id "none", but the array form must still hold
  // both values: [] fails with length 0.
  static constexpr auto fields = std::make_tuple(defaulted_in_object("id", &Tagged::id), field("name", &Tagged::name));
};

template <>
struct td::json::RecordDesc<Setting> {
  // This text appears in errors, as in "expected struct Setting with 4 elements".
  static constexpr std::string_view name = "Setting";
  // The order of the tuple matters twice: members are written in this order, and the array form
  // reads them by position, so ["work_mem","4096",null,null] fills name, value, unit and source.
  // Swapping two entries changes both.
  static constexpr auto fields =
      std::make_tuple(field("name", &Setting::name), field("value", &Setting::value), field("unit", &Setting::unit),
                      field("source", &Setting::source));
};

template <>
struct td::json::EnumDesc<Engine> {
  // Nothing here mentions an enumerator, so position is the only link: Engine::postgres has the
  // value 1 and takes the second name. The order must follow the enum's declaration.
  static constexpr std::array<std::string_view, 2> names{"sql_server", "postgres"};
};
template <>
struct td::json::EnumDesc<Colour> {
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
};
template <>
struct td::json::EnumDesc<Only> {
  static constexpr std::array<std::string_view, 1> names{"one"};
};

template <>
struct td::json::RecordDesc<Column> {
  static constexpr std::string_view name = "Column";
  static constexpr auto fields = std::make_tuple(field("name", &Column::name), field("nullable", &Column::nullable));
};

template <>
struct td::json::RecordDesc<Mixed> {
  static constexpr std::string_view name = "Mixed";
  // columns is the one entry marked defaulted, which allows it to be missing in object form and
  // also lets the array form run past its place. The array positions count from 0, so columns is
  // at 8, names at 9 and setting at 10; the length errors in the tests depend on that.
  static constexpr auto fields = std::make_tuple(
      field("port", &Mixed::port), field("version", &Mixed::version), field("timeout", &Mixed::timeout),
      field("rows", &Mixed::rows), field("ms", &Mixed::ms), field("flag", &Mixed::flag), field("at", &Mixed::at),
      field("engine", &Mixed::engine), defaulted("columns", &Mixed::columns), field("names", &Mixed::names),
      field("setting", &Mixed::setting));
};

namespace {

namespace json = td::json;

// unit and source stay empty, so the written form ends in two nulls.
const Setting WORK_MEM{.name = "work_mem", .value = "4096"};

// Binary mode keeps line ends as they are in the file, because the result is compared byte for
// byte with the writer's output. A file that can't be opened gives an empty string, which then
// shows up as a failed comparison in the caller.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TD_FIXTURES) + "/json/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the integer members version, timeout and rows at the edge of their types, uses 0.1, which
// has no exact binary form, and includes a string with a quote that must be escaped. A round trip
// of this value therefore fails if a number is narrowed, rounded or written unescaped.
Mixed full_mixed() {
  return Mixed{.port = 5432,
               .version = 4294967295u,
               .timeout = 18446744073709551615u,
               .rows = -9223372036854775807 - 1,
               .ms = 0.1,
               .flag = true,
               .at = {.seconds = 1740816309, .nanos = 120000000},
               .engine = Engine::postgres,
               .columns = {{"id", false}, {"note", true}},
               .names = std::vector<std::string>{"a", "b\"c"},
               .setting = WORK_MEM};
}

TEST(RecordWrite, SettingCompactAndIndented) {
  EXPECT_EQ(json::to_compact(WORK_MEM), R"({"name":"work_mem","value":"4096","unit":null,"source":null})");
  // The indented form has no newline after the last brace, so the fixture for the larger record
  // must not end in one either.
  EXPECT_EQ(json::to_pretty(WORK_MEM),
            "{\n"
            "  \"name\": \"work_mem\",\n"
            "  \"value\": \"4096\",\n"
            "  \"unit\": null,\n"
            "  \"source\": null\n"
            "}");
}

TEST(RecordWrite, IndentedNestingAndEmptyLists) {
  Mixed m = full_mixed();
  // A list that is present but empty, which is not the same as std::nullopt, so the fixtures cover
  // a list without elements inside a record.
  m.names = std::vector<std::string>{};
  EXPECT_EQ(json::to_pretty(m), read_fixture("mixed_pretty.json"));
  EXPECT_EQ(json::to_compact(m), read_fixture("mixed_compact.json"));
}

TEST(RecordRead, BothFormsOfEveryLeafRoundTrip) {
  const Mixed m = full_mixed();
  EXPECT_THAT(json::from_text<Mixed>(json::to_compact(m)), HasValue(m));
  EXPECT_THAT(json::from_text<Mixed>(json::to_pretty(m)), HasValue(m));
  // The same text taken through the parsed tree must give the same record as the direct route
  // above, including the 64-bit extremes, which a tree holding numbers as doubles would lose.
  const auto parsed = json::parse_value(json::to_compact(m));
  ASSERT_TRUE(parsed);
  EXPECT_THAT(json::from_value<Mixed>(*parsed), HasValue(m));
}

TEST(RecordRead, ObjectFormInAnyOrderSkipsUnknownKeys) {
  // The unknown key holds nested objects, an array and an exponent number, so skipping it means
  // stepping over a whole value and not just up to the next comma. The line break and tab between
  // members must be passed over as white space.
  const std::string text =
      "{\"source\":null,\r\n\t\"comment\":{\"deep\":[1,2.5e3,\"x\",{\"y\":null}],\"t\":true},"
      "\"unit\":null,\"value\":\"4096\",\"name\":\"work_mem\"}";
  EXPECT_THAT(json::from_text<Setting>(text), HasValue(WORK_MEM));
}

TEST(RecordRead, ArrayForm) {
  EXPECT_THAT(json::from_text<Setting>(R"(["work_mem","4096",null,null])"), HasValue(WORK_MEM));
  // The error points at the closing bracket: "work_mem" with its quotes ends at column 11, "4096"
  // ends at 18, so the bracket is at 19. Two values were read, hence length 2, and the missing
  // optionals are not filled in.
  EXPECT_THAT(json::from_text<Setting>(R"(["work_mem","4096"])"),
              HasError("invalid length 2, expected struct Setting with 4 elements at line 1 column 19"));
  // After the fourth value the comma is at column 29, and what follows it decides the error: a 5
  // at column 30 is "trailing characters", a bracket there is "trailing comma".
  EXPECT_THAT(json::from_text<Setting>(R"(["work_mem","4096",null,null,5])"),
              HasError("trailing characters at line 1 column 30"));
  EXPECT_THAT(json::from_text<Setting>(R"(["work_mem","4096",null,null,])"),
              HasError("trailing comma at line 1 column 30"));
  EXPECT_THAT(json::from_text<Setting>(R"([])"),
              HasError("invalid length 0, expected struct Setting with 4 elements at line 1 column 2"));
}

TEST(RecordRead, DefaultedMemberInArrayForm) {
  // The list of columns takes its default when its place is missing; the next member reports its own
  // position.
  const std::string head = R"([1,2,3,4,5.5,false,"2025-03-01T08:05:09Z","postgres")";
  // Eight values are given, yet the error says 9. columns, at index 8, takes its default, and then
  // names, at index 9, finds nothing and reports its own index. names is optional, but that does
  // not excuse its place in an array.
  EXPECT_THAT(json::from_text<Mixed>(head + "]"),
              HasError("invalid length 9, expected struct Mixed with 11 elements at line 1 column 53"));
  const auto m = json::from_text<Mixed>(head + R"(,[],null,null])");
  ASSERT_TRUE(m) << m.error();
  // The explicit [] must win over the default, which has one column.
  EXPECT_TRUE(m->columns.empty());
}

// Runs each text through both routes, since the rule that a default applies in objects but not in
// arrays has to hold in each. An explicit null is also refused: the default replaces a missing
// key, not a null.
TEST(RecordRead, MemberDefaultedOnlyInObjectForm) {
  struct Case {
    std::string_view text;
    td::Result<Tagged> from_text;
    td::Result<Tagged> from_value;
  };
  const Case cases[] = {
      {R"({"name":"n"})", Tagged{"none", "n"}, Tagged{"none", "n"}},
      {R"(["a","n"])", Tagged{"a", "n"}, Tagged{"a", "n"}},
      {R"({"id":null,"name":"n"})", td::fail("invalid type: null, expected a string at line 1 column 10"),
       td::fail("invalid type: null, expected a string")},
      {"[]", td::fail("invalid length 0, expected struct Tagged with 2 elements at line 1 column 2"),
       td::fail("invalid length 0, expected struct Tagged with 2 elements")},
      {R"(["a"])", td::fail("invalid length 1, expected struct Tagged with 2 elements at line 1 column 5"),
       td::fail("invalid length 1, expected struct Tagged with 2 elements")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing whole results covers success and failure alike, so one table can mix records and
    // errors.
    EXPECT_EQ(json::from_text<Tagged>(c.text), c.from_text);
    // The texts are all well-formed JSON, so parsing must succeed even where the record is
    // refused. A failure here would mean the fault was found at the wrong stage.
    const auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::from_value<Tagged>(*v), c.from_value);
  }
}

TEST(RecordRead, DefaultedMemberInObjectForm) {
  const std::string text =
      R"({"port":1,"version":2,"timeout":3,"rows":4,"ms":5,"flag":true,"at":"2025-03-01T08:05:09Z","engine":"postgres"})";
  const auto m = json::from_text<Mixed>(text);
  ASSERT_TRUE(m) << m.error();
  // The missing list equals that of a default-built Mixed, so the value comes from the member
  // initialiser. names is absent too and becomes empty, and ms takes the integer 5 as 5.0.
  EXPECT_EQ(m->columns, Mixed{}.columns);
  EXPECT_EQ(m->names, std::nullopt);
  EXPECT_EQ(m->ms, 5.0);
  EXPECT_THAT(json::from_text<Mixed>(R"({"columns":null})"),
              HasError("invalid type: null, expected a sequence at line 1 column 15"));
}

// Pairs an input with the exact message expected. Tables for from_text include the position in the
// message; tables for from_value leave it out.
struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

TEST(RecordRead, Errors) {
  const ErrorCase cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      // Refused before the second value is read, so a broken second value does not mask it.
      {R"({"unit":null,"unit":})", "duplicate field `unit` at line 1 column 19"},
      {R"({"value":"x"})", "missing field `name` at line 1 column 13"},
      {R"({"name":"a"})", "missing field `value` at line 1 column 12"},
      {"null", "invalid type: null, expected struct Setting at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct Setting at line 1 column 1"},
      {R"("abc")", "invalid type: string \"abc\", expected struct Setting at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a" "value":"b"})", "expected `,` or `}` at line 1 column 13"},
      {R"({name:"a"})", "key must be a string at line 1 column 2"},
      {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","value":"b","unit":7})", "invalid type: integer `7`, expected a string at line 1 column 32"},
      {"{\n  \"name\": \"a\",\n  \"value\": trux\n}", "expected ident at line 3 column 15"},
      {R"({"name":"a","value":"b"} x)", "trailing characters at line 1 column 26"},
      {R"({"name":"a","value":"b"}{})", "trailing characters at line 1 column 25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::from_text<Setting>(c.text), HasError(std::string(c.error)));
  }
  // White space after the value is accepted, unlike the other trailing text in the table. The
  // missing unit and source read as empty.
  EXPECT_THAT(json::from_text<Setting>("{\"name\":\"a\",\"value\":\"b\"}\n \r\n\t"), HasValue(Setting{"a", "b"}));
}

// A key matches a member by its decoded text, whether it is spelled plainly, escaped, or only
// starts or ends like the member's name.
TEST(RecordRead, KeysMatchByDecodedText) {
  struct Read {
    std::string_view text;
    Setting value;
  };
  // Keys that merely resemble a member are unknown keys and their values are skipped without a
  // type check: the number 1 under the longer key that begins with unit causes no error, though
  // unit itself would refuse it.
  const Read reads[] = {
      {R"({"na\u006de":"a","value":"b"})", {"a", "b"}},
      {R"({"nam":"x","name":"a","value":"b"})", {"a", "b"}},
      {R"({"name":"a","namex":"x","value":"b"})", {"a", "b"}},
      {R"({"name":"a","valu":"x","value":"b","values":"y"})", {"a", "b"}},
      {"{\"name\":\"a\",\"value\":\"b\",\"unit\xC3\xA9\":1}", {"a", "b"}},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::from_text<Setting>(c.text), HasValue(c.value));
  }
  // Columns count the characters as written, not as decoded. The escaped key starts at column 13
  // and takes eleven characters with its quotes, so the duplicate is reported at 23, although it
  // decodes to the four letters of name.
  const ErrorCase errors[] = {
      {R"({"name":"a","na\u006de":"b"})", "duplicate field `name` at line 1 column 23"},
      {R"({"name":"a","value)", "EOF while parsing a string at line 1 column 18"},
      {R"({"name":"a","value\x":"b"})", "invalid escape at line 1 column 20"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::from_text<Setting>(c.text), HasError(std::string(c.error)));
  }
}

TEST(RecordRead, NumberMembers) {
  // These objects lack most of Mixed's members, yet the bad value is reported, because it is met
  // before missing members are looked for. A number with a fraction or exponent is refused for an
  // integer member even when it is whole, and the message shows it reformatted: 1e2 becomes 100.0.
  // For an opening bracket or brace the column is the one before it, so [] at column 7 is reported
  // at 6.
  const ErrorCase cases[] = {
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"timeout":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 13"},
      {R"({"timeout":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 31"},
      {R"({"rows":2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 11"},
      {R"({"rows":1e2})", "invalid type: floating point `100.0`, expected i64 at line 1 column 11"},
      {R"({"rows":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27"},
      {R"({"rows":-9223372036854775809})",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 28"},
      {R"({"rows":true})", "invalid type: boolean `true`, expected i64 at line 1 column 12"},
      {R"({"ms":null})", "invalid type: null, expected f64 at line 1 column 10"},
      {R"({"ms":1e400})", "number out of range at line 1 column 11"},
      {R"({"ms":[]})", "invalid type: sequence, expected f64 at line 1 column 6"},
      {R"({"ms":{}})", "invalid type: map, expected f64 at line 1 column 6"},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"at":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 7"},
      {R"({"at":"2025-03-01"})", "premature end of input at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::from_text<Mixed>(c.text), HasError(std::string(c.error)));
  }
}

TEST(RecordRead, FloatMemberTakesAnyNumber) {
  struct Case {
    std::string_view text;
    double expected;
  };
  // The limits of rounding: 9007199254740993 lies halfway between two doubles and goes to the even
  // one below. The smallest positive double is about 4.94e-324, so 2e-324, less than half of it,
  // becomes zero, while 3e-324 rounds up to it. Underflow is not an error, unlike 1e400 in the
  // table above.
  const Case cases[] = {
      {"12", 12.0},
      {"-7", -7.0},
      {"9007199254740993", 9007199254740992.0},  // nearest double
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2e-324", 0.0},
      {"3e-324", 5e-324},
      {"5e-324", 5e-324},
      {"1e-320", 1e-320},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.1", 0.1},
      {"-0.0", -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json::from_text<double>(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, c.expected);
    // -0.0 == 0.0 is true, so the comparison above can't see a lost sign; this one can, as for
    // -1e-400.
    EXPECT_EQ(std::signbit(*v), std::signbit(c.expected));
  }
}

TEST(EnumRead, FromText) {
  EXPECT_THAT(json::from_text<Engine>(R"("postgres")"), HasValue(Engine::postgres));
  // A variant may also be an object with the variant's name as its single key and null as the
  // value.
  EXPECT_THAT(json::from_text<Engine>(R"({"postgres":null})"), HasValue(Engine::postgres));
  EXPECT_THAT(json::from_text<Engine>(R"( { "sql_server" : null } )"), HasValue(Engine::sql_server));
  // Reading from text stops at the first thing that doesn't fit, so a second key is reported as
  // the comma at column 17 and an empty object as the brace at column 2. Matching is
  // case-sensitive, which is why Postgres is unknown.
  const ErrorCase cases[] = {
      {R"("Postgres")", "unknown variant `Postgres`, expected `sql_server` or `postgres` at line 1 column 10"},
      {R"("SQL Server")", "unknown variant `SQL Server`, expected `sql_server` or `postgres` at line 1 column 12"},
      {R"({"postgres":1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"({"postgres":null,"sql_server":null})", "expected value at line 1 column 17"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({postgres:null})", "key must be a string at line 1 column 2"},
      {R"({"mysql":null})", "unknown variant `mysql`, expected `sql_server` or `postgres` at line 1 column 8"},
      {R"({"postgres" null})", "expected `:` at line 1 column 13"},
      {R"({"postgres":null)", "EOF while parsing an object at line 1 column 16"},
      {"1", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::from_text<Engine>(c.text), HasError(std::string(c.error)));
  }
  EXPECT_THAT(json::from_text<Colour>(R"("pink")"),
              HasError("unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 6"));
  EXPECT_THAT(json::from_text<Only>(R"("two")"), HasError("unknown variant `two`, expected `one` at line 1 column 5"));
  // Writing uses the plain string form, also when indented, although the object form can be read.
  EXPECT_EQ(json::to_compact(Engine::sql_server), R"("sql_server")");
  EXPECT_EQ(json::to_pretty(Colour::blue), R"("blue")");
}

TEST(EnumRead, FromValue) {
  struct Case {
    std::string_view text;
    td::Result<Engine> expected;
  };
  // Here the whole object is known before it is judged, so {} and a two-key object get the same
  // message about a single key, where the text route reports "expected value". Wrong types are
  // likewise told as "expected string or map".
  const Case cases[] = {
      {R"("postgres")", Engine::postgres},
      {R"({"sql_server":null})", Engine::sql_server},
      {R"("Postgres")", td::fail("unknown variant `Postgres`, expected `sql_server` or `postgres`")},
      {R"({"postgres":1})", td::fail("invalid type: integer `1`, expected unit")},
      {R"({})", td::fail("invalid value: map, expected map with a single key")},
      {R"({"postgres":null,"sql_server":null})", td::fail("invalid value: map, expected map with a single key")},
      {"1", td::fail("invalid type: integer `1`, expected string or map")},
      {"null", td::fail("invalid type: null, expected string or map")},
      {"[]", td::fail("invalid type: sequence, expected string or map")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::from_value<Engine>(*v), c.expected);
  }
  EXPECT_EQ(json::match_variant<Engine>("sql_server"), Engine::sql_server);
  EXPECT_EQ(json::variant_name(Engine::postgres), "postgres");
}

TEST(RecordFromValue, SameTextsWithoutPosition) {
  // The duplicate name is still found after parsing, so the parsed object must keep both members
  // with that key; a tree that merged them would hide the error.
  const ErrorCase cases[] = {
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"value":"x"})", "missing field `name`"},
      {"null", "invalid type: null, expected struct Setting"},
      {R"(["a"])", "invalid length 1, expected struct Setting with 4 elements"},
      // A parsed array's length is known, so extra values are told by count, not "trailing characters".
      {R"(["a","b",null,null,1])", "invalid length 5, expected fewer elements in array"},
      {R"(["a","b",null,null,1,2,3])", "invalid length 7, expected fewer elements in array"},
      // The values are read first: a bad one among the first four wins over the length.
      {R"([1,"b",null,null,5])", "invalid type: integer `1`, expected a string"},
      {R"({"name":1.5,"value":"b"})", "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_THAT(json::from_value<Setting>(*v), HasError(std::string(c.error)));
  }
  // The same rules inside nested records and lists, where an inner array is counted against its
  // own type: Column has two members, so three values fail with length 3. The twenty-digit integer
  // must keep its digits through the tree to be quoted in the message.
  const ErrorCase mixed[] = {
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"rows":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"rows":99999999999999999999})", "invalid value: integer `99999999999999999999`, expected i64"},
      {R"({"at":"2025-02-30T00:00:00Z"})", "no possible date and time matching input"},
      {R"({"at":false})", "invalid type: boolean `false`, expected an RFC 3339 formatted date and time string"},
      {R"({"columns":{}})", "invalid type: map, expected a sequence"},
      {R"({"setting":["a","b",null,null,null]})", "invalid length 5, expected fewer elements in array"},
      {R"({"columns":[["id",true,false]]})", "invalid length 3, expected fewer elements in array"},
      {R"([1,2,3,4,5.5,false,"2025-03-01T08:05:09Z","postgres",[],null,null,null])",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& c : mixed) {
    SCOPED_TRACE(c.text);
    const auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_THAT(json::from_value<Mixed>(*v), HasError(std::string(c.error)));
  }
}

TEST(RecordRead, ListOfRecords) {
  // The elements of one list may mix the object and array forms, since each is read on its own.
  EXPECT_THAT(json::from_text<std::vector<Setting>>(R"([{"name":"a","value":"b"},["c","d",null,"s"]])"),
              HasValue(std::vector<Setting>{{"a", "b"}, {"c", "d", std::nullopt, "s"}}));
  EXPECT_THAT(json::from_text<std::vector<Setting>>("[]"), HasValue(std::vector<Setting>{}));
  EXPECT_THAT(json::from_text<std::vector<Setting>>(R"([{"name":"a","value":"b"},])"),
              HasError("trailing comma at line 1 column 27"));
  EXPECT_THAT(json::from_text<std::vector<Setting>>(R"([{"name":"a","value":"b"} 1])"),
              HasError("expected `,` or `]` at line 1 column 27"));
  EXPECT_THAT(json::from_text<std::vector<Setting>>("null"),
              HasError("invalid type: null, expected a sequence at line 1 column 4"));
  EXPECT_THAT(json::from_text<std::vector<Setting>>("[{\"name\":\"a\",\"value\":\"b\"}"),
              HasError("EOF while parsing a list at line 1 column 25"));
}

}  // namespace
