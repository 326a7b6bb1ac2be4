/*
 * Checks the JSON reader by the exact messages and positions it gives, and by what it decodes.
 * Texts go in through parse_value, which builds a generic value, or through from_text, which reads
 * straight into a string or a described record. The tables pair a text with its expected outcome,
 * and long inputs repeat the short cases at shifting offsets. The last tests check the value type
 * itself: order, repeated keys, wide integers and the wording of its descriptions.
 */
#include "json/reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/record.h"
#include "json/value.h"
#include "support/matchers.h"

namespace {

// A record with a single known field, so that other keys in a test text are unknown to the reader
// and get skipped.
struct Named {
  std::string name{};
  bool operator==(const Named&) const = default;
};

}  // namespace

// A specialization has to be declared in a namespace enclosing its template, so the unnamed
// namespace is closed around it. It must also come before the first from_text<Named>.
template <>
struct td::json::RecordDesc<Named> {
  static constexpr std::string_view name = "Named";
  static constexpr auto fields = std::make_tuple(field("name", &Named::name));
};

namespace {

namespace json = td::json;
using td::testing::HasError;
using td::testing::HasValue;
using td::testing::IsOk;

// In the Describe test the second member holds the expected description instead of an error.
struct Case {
  std::string_view text;
  std::string_view error;
};

TEST(Reader, SyntaxErrors) {
  // Columns count bytes from 1 within a line, and an early end is reported at the last byte read,
  // so empty text gives column 0. A form feed, a vertical tab and a byte order mark are not JSON
  // white space. A number out of range is reported at its last byte: "1e400" gives column 5. A
  // line feed starts a new line; a CR before it does not start another.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"1\v", "trailing characters at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"fals e", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"{\r\n\"a\":\r\n}", "expected value at line 3 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::parse_value(c.text), HasError(std::string(c.error)));
  }
}

TEST(Reader, StringFaults) {
  // A lone surrogate is reported at the last hex digit read: column 7 after one escape, column 13
  // when a second escape fails to complete the pair. The bytes ED A0 80 would encode a surrogate,
  // which UTF-8 forbids. E0 80 is wrong already at its second byte, so it counts as a bad
  // character although the text ends there.
  const Case cases[] = {
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u00G0")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800\n")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      // A text cut off inside a character ended inside the string; a wrong byte before the end did not.
      {"\"\xC3", "EOF while parsing a string at line 1 column 2"},
      {"\"ab\xF0\x9F\x98", "EOF while parsing a string at line 1 column 6"},
      {"\"\xE0\x80", "invalid unicode code point at line 1 column 2"},
      {"\"\xF0\x9F(", "invalid unicode code point at line 1 column 2"},
      {"\"\xF5", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::parse_value(c.text), HasError(std::string(c.error)));
  }
}

// The same faults inside long strings, which the reader scans many bytes at a time: a fault at any
// place of such a block is found at the same byte.
TEST(Reader, StringFaultsInLongStrings) {
  // The column is the one the fault has without padding.
  struct Fault {
    std::string_view text;
    std::string_view error;
    int column;
  };
  const Fault faults[] = {
      {R"("\x")", "invalid escape", 3},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"\"a\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string", 3},
      {"\"\xFF\"", "invalid unicode code point", 2},
      {"\"\xED\xA0\x80\"", "invalid unicode code point", 2},
  };
  for (const auto& f : faults) {
    // Moving the fault along one byte at a time puts it at each offset of a block, and across the
    // edge between two.
    for (std::size_t pad = 0; pad <= 40; ++pad) {
      // The padding goes after the opening quote; spaces after the value fill out the last block.
      std::string text(f.text);
      text.insert(1, std::string(pad, 'p'));
      text += std::string(20, ' ');
      SCOPED_TRACE(text);
      // The padding moves the column by its own length: the bad escape at column 3 is expected at
      // column 19 with 16 bytes of padding.
      const std::string error =
          std::string(f.error) + " at line 1 column " + std::to_string(f.column + static_cast<int>(pad));
      EXPECT_THAT(json::parse_value(text), HasError(error));
    }
  }
}

TEST(Reader, LongStringsDecode) {
  struct Decode {
    std::string_view special;
    std::string_view decoded;
  };
  // The first four are escapes written out as text and the others are raw bytes. DEL, 7F, is not a
  // control character that JSON requires to be escaped.
  const Decode cases[] = {
      {R"(\")", "\""},         {R"(\\)", "\\"},         {R"(\n)", "\n"},
      {R"(\u00e9)", "\xC3\xA9"}, {"\xC3\xA9", "\xC3\xA9"}, {"\x7F", "\x7F"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    for (std::size_t pad = 0; pad <= 40; ++pad) {
      const std::string head(pad, 'a');
      // The text after the special part shows that reading goes on at the right byte once an
      // escape or a long character has been handled.
      const std::string tail(17, 'b');
      const std::string text = "\"" + head + std::string(c.special) + tail + "\"";
      SCOPED_TRACE(text);
      EXPECT_THAT(json::from_text<std::string>(text), HasValue(head + std::string(c.decoded) + tail));
    }
  }
}

TEST(Reader, LongWhiteSpaceRuns) {
  const std::string spaces(40, ' ');
  // An empty error means that the text must parse. The columns follow from the 40 spaces: 3 + 40 +
  // 1 = 44 for the x, 41 for the bracket on the second line, and 2 + 40 = 42 for the early end.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[" + spaces + "1]", ""},
      {"[ \t \r\n \t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t1,\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n 2]", ""},
      {"[1," + spaces + "x]", "expected value at line 1 column 44"},
      {"[1,\n" + spaces + "]", "trailing comma at line 2 column 41"},
      {"[1" + spaces, "EOF while parsing a list at line 1 column 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(json::parse_value(c.text).has_value());
    } else {
      EXPECT_THAT(json::parse_value(c.text), HasError(c.error));
    }
  }
}

TEST(Reader, StringEscapesDecode) {
  struct Decode {
    std::string_view text;
    std::string_view decoded;
  };
  // The pair D83D DE00 joins into one character of four UTF-8 bytes. The decoded NUL is given with
  // its length, since a plain literal would be taken as empty.
  const Decode cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xF0\x9F\x98\x80\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(json::from_text<std::string>(c.text), HasValue(std::string(c.decoded)));
  }
}

// Builds depth opening characters followed by as many closing ones, with nothing inside.
std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(Reader, NestingLimit) {
  EXPECT_THAT(json::parse_value(nested(127, '[', ']')), IsOk());
  // The error falls on the 128th opening bracket, before the closing ones are read.
  EXPECT_THAT(json::parse_value(nested(128, '[', ']')), HasError("recursion limit exceeded at line 1 column 128"));
  std::string objects;
  // Each piece is 5 bytes long, so the 128th brace stands at 127 * 5 + 1 = 636. The objects need
  // no closing, because the limit is reached first.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  EXPECT_THAT(json::parse_value(objects), HasError("recursion limit exceeded at line 1 column 636"));

  // The record is the first level; the limit holds for values that are only skipped.
  const auto with_unknown = [](int depth) { return R"({"name":"a","x":)" + nested(depth, '[', ']') + "}"; };
  EXPECT_THAT(json::from_text<Named>(with_unknown(126)), HasValue(Named{"a"}));
  // The text before the brackets takes 16 bytes and the record itself uses one level. The 127th
  // bracket is therefore level 128, at column 16 + 127 = 143.
  EXPECT_THAT(json::from_text<Named>(with_unknown(127)), HasError("recursion limit exceeded at line 1 column 143"));
}

TEST(Reader, SkippedValuesAreChecked) {
  // Unknown keys are skipped, but their values must still be well-formed JSON (a number beyond a
  // double or a lone surrogate escape is; the snapshot file tests show those pass).
  const Case cases[] = {
      {R"({"x":"\xFF","name":"a"})", "invalid escape at line 1 column 8"},
      {"{\"x\":\"\xFF\",\"name\":\"a\"}", "invalid unicode code point at line 1 column 7"},
      {R"({"x":[1,],"name":"a"})", "trailing comma at line 1 column 9"},
      {R"({"x":{"k" 1},"name":"a"})", "expected `:` at line 1 column 11"},
      {R"({"x":"\ud8","name":"a"})", "unexpected end of hex escape at line 1 column 11"},
      {R"({"x":nope,"name":"a"})", "expected ident at line 1 column 7"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The first six texts also hold a valid name, so the failure comes from the skipped value. The
    // last one shows that the bytes of an unknown key are checked as well.
    EXPECT_THAT(json::from_text<Named>(c.text), HasError(std::string(c.error)));
  }
}

TEST(Value, KeepsOrderAndDuplicates) {
  // The last number is 2^64, one more than an unsigned 64-bit integer can hold. The spaces around
  // the object are allowed.
  const auto v = json::parse_value(R"( {"b":1,"a":[true,null,-2,2.5,"x"],"b":18446744073709551616} )");
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->kind, json::Value::Kind::object);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[1].first, "a");
  EXPECT_EQ(v->members[2].first, "b");
  // Of two members with the same key, find returns the first: 1, not the wide number.
  EXPECT_EQ(v->find("b")->u64, 1u);
  EXPECT_EQ(v->find("zz"), nullptr);
  EXPECT_EQ(v->members[2].second.int_form, json::Value::IntForm::wide_integer);
  std::string out;
  json::write_value(out, *v);
  // Writing gives back the same members in the same order, with the repeated key and all digits of
  // the wide integer, but without the outer spaces.
  EXPECT_EQ(out, R"({"b":1,"a":[true,null,-2,2.5,"x"],"b":18446744073709551616})");
}

TEST(Value, Describe) {
  // A number written with an exponent is a floating point value even when it is whole, so 1e2 is
  // shown as 100.0. At 1e16 the description changes to exponent form. Lists and objects are named
  // by kind, without their contents.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"2.5", "floating point `2.5`"},
      {"1e2", "floating point `100.0`"},
      {"1e16", "floating point `1e+16`"},
      {R"("abc")", R"(string "abc")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = json::parse_value(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(json::describe_value(*v), c.error);
  }
}

}  // namespace
