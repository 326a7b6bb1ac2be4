/*
 * Checks the text forms beneath the record layer: doubles, integers, escaped strings and UTC times
 * in RFC 3339 form. Three helpers hold the tables for doubles, strings and times, and each runs
 * twice: once in an ordinary test and once more in the last test, after the C locale has been
 * switched to one with a decimal comma. A random round trip covers doubles beyond the table, and
 * smaller tests cover integers, civil dates and the clock.
 */
#include "json/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "json/record.h"
#include "support/matchers.h"

namespace {

namespace json = td::json;
using td::testing::HasError;
using td::testing::HasValue;

// A plain function and not a test body, so that the same rows can be run again under another
// locale.
void check_float_table() {
  struct Case {
    double value;
    std::string_view text;
  };
  // The rows on each side of a switch in notation matter most: 1e15 is written out in full but
  // 1e16 as 1e+16, and 0.00001 stays plain while 1e-6 does not. Whole numbers keep ".0", which
  // marks them as floating point when read back. JSON has no spelling for NaN or infinity, so they
  // become null.
  const Case cases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {250.0, "250.0"},
      {-1.5, "-1.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {2e-6, "2e-6"},
      {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_f64(c.value), c.text);
  }
}

void check_escape_table() {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                                     // cut short
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                       // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},       // encoded surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    json::write_string(out, c.text);
    EXPECT_EQ(out, c.json);
    // Whatever we write must read back.
    EXPECT_TRUE(json::from_text<std::string>(out).has_value());
  }
  // Within long texts, which are scanned many bytes at a time, at every place of a block.
  for (const auto& c : cases) {
    // Drops the outer quotes, so that the expected text can be set between the padding on both
    // sides.
    const std::string_view inner = c.json.substr(1, c.json.size() - 2);
    // Shifting the text by 0 to 40 bytes puts its special bytes at each offset in turn, also
    // across a block's edge. With the tail added, the cut-short C3 is followed by a plain b and
    // not by the end, and that b must survive.
    for (std::size_t pad = 0; pad <= 40; ++pad) {
      const std::string head(pad, 'a');
      const std::string tail(17, 'b');
      SCOPED_TRACE(std::string(c.json) + " after " + std::to_string(pad));
      std::string out;
      json::write_string(out, head + std::string(c.text) + tail);
      EXPECT_EQ(out, "\"" + head + std::string(inner) + tail + "\"");
    }
  }
}

void check_time_tables() {
  struct WriteCase {
    td::UtcTime t;
    std::string_view text;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest groups of three that lose nothing:
  // 120'000'000 gives .120 and 1'500 gives .000001500. nanos counts forward even before 1970, so
  // -1 s plus half a second is 23:59:59.500.
  const WriteCase writes[] = {
      {{1740816309, 0}, "2025-03-01T08:05:09Z"},
      {{1740816309, 120'000'000}, "2025-03-01T08:05:09.120Z"},
      {{1740816309, 123'000}, "2025-03-01T08:05:09.000123Z"},
      {{1740816309, 1'500}, "2025-03-01T08:05:09.000001500Z"},
      {{1740816309, 999'999'999}, "2025-03-01T08:05:09.999999999Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::format_rfc3339(c.t), c.text);
    EXPECT_THAT(json::parse_rfc3339(c.text), HasValue(c.t));
  }

  struct ReadCase {
    std::string_view text;
    td::Result<td::UtcTime> expected;
  };
  const td::UtcTime at{1740816309, 0};
  // An offset is subtracted to reach UTC: 03:35:09-04:30 is 08:05:09. A field beyond its fixed
  // limits, such as day 00 or hour 24, is "out of range", and so is a time that its offset pushes
  // outside years 0000 to 9999. A day up to 31 that its month lacks gets the "no possible date"
  // error instead.
  const ReadCase reads[] = {
      {"2025-03-01T10:05:09+02:00", at},
      {"2025-03-01T03:35:09-04:30", at},
      {"2025-03-01T09:05:09+0100", at},
      {"2025-03-01T09:06:10+01:01:01", at},
      {"2025-03-01t08:05:09z", at},
      {"2025-03-01 08:05:09Z", at},
      {"2025-03-01T08:05:09UTC", at},
      {"2025-03-01T08:05:09uTc", at},
      {"2025-03-01T08:05:09.1Z", td::UtcTime{1740816309, 100'000'000}},
      {"2025-03-01T08:05:09.123456789123Z", td::UtcTime{1740816309, 123'456'789}},
      {"2025-03-02T01:05:09+17:00", at},
      {"2024-02-29T00:00:00Z", td::UtcTime{1709164800, 0}},
      {"2025-03-01", td::fail("premature end of input")},
      {"", td::fail("premature end of input")},
      {"2025-03-01T08:05:09", td::fail("premature end of input")},
      {"2025-03-01T08:05:09.", td::fail("premature end of input")},
      {"2025-03-01X08:05:09Z", td::fail("input contains invalid characters")},
      {"2025-3-01T08:05:09Z", td::fail("input contains invalid characters")},
      {"2025-03-01T08:05:09.Z", td::fail("input contains invalid characters")},
      {"2025-03-01T08:05:09GMT", td::fail("input contains invalid characters")},
      {"2025-03-01T08:05:09Zx", td::fail("trailing input")},
      {"2025-03-01T08:05:09+02:00 ", td::fail("trailing input")},
      {"2025-13-01T00:00:00Z", td::fail("input is out of range")},
      {"2025-03-00T00:00:00Z", td::fail("input is out of range")},
      {"2025-03-01T24:00:00Z", td::fail("input is out of range")},
      {"2025-03-01T23:60:00Z", td::fail("input is out of range")},
      {"2025-03-01T23:59:60Z", td::fail("input is out of range")},
      {"2025-03-01T08:05:09+24:00", td::fail("input is out of range")},
      {"0000-01-01T00:00:00+00:01", td::fail("input is out of range")},
      {"9999-12-31T23:59:59-00:01", td::fail("input is out of range")},
      {"2025-02-30T00:00:00Z", td::fail("no possible date and time matching input")},
      {"2023-02-29T00:00:00Z", td::fail("no possible date and time matching input")},
      {"2025-04-31T00:00:00Z", td::fail("no possible date and time matching input")},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::parse_rfc3339(c.text), c.expected);
  }
  const auto shifted = json::parse_rfc3339("2025-03-01T10:05:09.5+02:00");
  ASSERT_TRUE(shifted);
  // The offset is not kept: the time comes back in UTC, with .5 widened to three digits.
  EXPECT_EQ(json::format_rfc3339(*shifted), "2025-03-01T08:05:09.500Z");
}

TEST(Float, Table) { check_float_table(); }

TEST(Float, RandomBitPatternsRoundTrip) {
  std::mt19937_64 rng(20250301);  // fixed: the same million patterns every run
  int checked = 0;
  for (int i = 0; i < 1'000'000; ++i) {
    // Random bits reach all exponents and both signs, including subnormal numbers, which random
    // values from a range would hardly ever hit.
    const double v = std::bit_cast<double>(rng());
    // NaN and infinity are written as null, so they have no number to read back.
    if (!std::isfinite(v)) continue;
    const std::string text = json::format_f64(v);
    const auto back = json::from_text<double>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    // Comparing bits is stricter than ==, which would treat 0.0 and -0.0 as equal.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << text;
    ++checked;
  }
  // Guards against a loop that skips nearly everything. One exponent in 2048 means NaN or
  // infinity, so about 490 of the million are left out.
  EXPECT_GT(checked, 990'000);
}

TEST(Integer, Text) {
  std::string out;
  // The writers append to out, so the three numbers and the spaces build up one string.
  json::write_i64(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(' ');
  json::write_u64(out, std::numeric_limits<std::uint64_t>::max());
  out.push_back(' ');
  json::write_i64(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");
}

TEST(String, EscapeTable) { check_escape_table(); }

TEST(Time, Tables) { check_time_tables(); }

TEST(Time, FromCivil) {
  EXPECT_THAT(json::utc_from_civil(2025, 3, 1, 8, 5, 9, 120'000'000),
              HasValue(td::UtcTime{1740816309, 120'000'000}));
  EXPECT_THAT(json::utc_from_civil(9999, 12, 31, 23, 59, 59, 0), HasValue(td::UtcTime{253402300799, 0}));
  // Day 29 passes the limit of 31 but 2025 is not a leap year, hence a different error from the
  // calls below, where a field itself is beyond its limits.
  EXPECT_THAT(json::utc_from_civil(2025, 2, 29, 0, 0, 0, 0), HasError("no possible date and time matching input"));
  EXPECT_THAT(json::utc_from_civil(10000, 1, 1, 0, 0, 0, 0), HasError("input is out of range"));
  EXPECT_THAT(json::utc_from_civil(2025, 1, 1, 0, 0, 0, 1'000'000'000), HasError("input is out of range"));
  EXPECT_THAT(json::utc_from_civil(2025, 0, 1, 0, 0, 0, 0), HasError("input is out of range"));
}

TEST(Time, NowIsNormalised) {
  const td::UtcTime now = json::utc_now();
  EXPECT_LT(now.nanos, 1'000'000'000u);
  // This many seconds after 1970 falls in November 2023, so a zero time or one counted from a
  // later epoch fails.
  EXPECT_GT(now.seconds, 1'700'000'000);
}

// The text forms must not follow the C locale: a comma-decimal locale changes nothing.
TEST(Locale, TablesHoldUnderCommaDecimalLocale) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    // A missing locale normally skips the test, but with CI set to "true" it fails, so that the
    // check can't silently drop out there. getenv may return null, which must not reach
    // string_view.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "locale de_DE.UTF-8 is missing; run scripts/install-deps";
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  // The locale belongs to the whole process, so it has to be put back for later tests. A
  // destructor does this on every way out, including the early return of a failed ASSERT below.
  struct RestoreLocale {
    ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  // Otherwise the tables below would prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  check_float_table();
  check_escape_table();
  check_time_tables();
  // The tables write doubles but don't read them, so reading a decimal point is checked
  // separately.
  EXPECT_THAT(json::from_text<double>("1.5"), HasValue(1.5));
}

}  // namespace
