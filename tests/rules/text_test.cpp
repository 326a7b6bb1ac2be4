/*
 * Pins the exact output of the text helpers for identifiers, statement text, numbers and findings.
 * Most tests walk a table of inputs and whole expected strings, and open a trace per row so that a
 * failure names its row. Text limits count characters rather than bytes, and units are chosen from
 * the unrounded value. One test changes the process-wide C locale and has to put it back.
 */
#include "rules/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace td {
namespace {

// Only the engine's own closing delimiter is doubled: `a]b` becomes `[a]]b]` on SQL Server but
// stays whole between double quotes on PostgreSQL. An empty name still gets its pair of
// delimiters.
TEST(QuoteIdent, BracketsOnSqlServerAndQuotesOnPostgres) {
  struct Case {
    Engine engine;
    std::string_view name;
    std::string_view expected;
  };
  const Case cases[] = {
      {Engine::sql_server, "Orders", "[Orders]"},
      {Engine::sql_server, "a]b", "[a]]b]"},
      {Engine::sql_server, "a\"b", "[a\"b]"},
      {Engine::sql_server, "", "[]"},
      {Engine::postgres, "Orders", "\"Orders\""},
      {Engine::postgres, "a\"b", "\"a\"\"b\""},
      {Engine::postgres, "a]b", "\"a]b\""},
      {Engine::postgres, "", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(quote_ident(c.engine, c.name), c.expected);
  }
}

TEST(TruncateText, CollapsesAndCutsAtCharacters) {
  // These are 200 characters in 400 bytes, so a limit of 200 counted in bytes would cut the text
  // in half.
  const std::string two_byte_200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    std::string text;
    std::uint64_t limit;
    std::string expected;
  };
  // The ellipsis counts towards the limit: `abcdef` with limit 5 keeps four characters and adds
  // it. A space that ends up just before the ellipsis stays. Limit 0 still yields a lone ellipsis
  // for `abc`, but nothing for empty text. Bytes that are not UTF-8 count as one character each,
  // and the control character U+001F is not white space.
  const Case cases[] = {
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd\u2026"},
      {"  select\n\t  *   from t  ", 100, "select * from t"},
      {"select\u00a0*\u3000from\u2028t", 100, "select * from t"},
      {"a\x1f b", 100, "a\x1f b"},
      {" \t\n\u00a0 ", 10, ""},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      {two_byte_200, 200, two_byte_200},
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u2026"},
      {"ab cd", 4, "ab \u2026"},
      {"ab\xff\xfe" "cd", 4, "ab\xff\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(truncate_text(c.text, c.limit), c.expected);
  }
}

TEST(CountChars, CountsScalarValuesAndInvalidBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  // The four characters take one, two, three and four bytes, ten in all.
  EXPECT_EQ(count_chars("a\u00e9\u2026\U0001F600"), 4u);
  EXPECT_EQ(count_chars("\xff\xc3"), 2u);
  EXPECT_EQ(count_chars("\xed\xa0\x80"), 3u);  // an encoded surrogate is not UTF-8
}

TEST(FormatDuration, ChoosesTheUnitBeforeRounding) {
  struct Case {
    double ms;
    std::string_view expected;
  };
  // Below 1 ms two decimals are shown, below 1000 ms none, and the larger units have one. 999.7 is
  // under 1000, so it stays in milliseconds and rounds to `1000 ms`. NaN is below no bound and
  // ends in the last unit, while minus infinity is below the first.
  const Case cases[] = {
      {0, "0.00 ms"},         {0.5, "0.50 ms"},       {1, "1 ms"},
      {999.4, "999 ms"},      {999.7, "1000 ms"},     {1000, "1.0 s"},
      {2500, "2.5 s"},        {59999, "60.0 s"},      {60000, "1.0 min"},
      {180000, "3.0 min"},    {3600000, "1.0 h"},     {90000000, "25.0 h"},
      {-3, "-3.00 ms"},       {12.345, "12 ms"},      {0.125, "0.12 ms"},
      {0.375, "0.38 ms"},     {std::nan(""), "NaN h"},
      {std::numeric_limits<double>::infinity(), "inf h"},
      {-std::numeric_limits<double>::infinity(), "-inf ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(format_duration(c.ms), c.expected);
  }
}

TEST(FormatFixed, RoundsTheExactBinaryValueTiesToEven) {
  struct Case {
    double value;
    int decimals;
    std::string_view expected;
  };
  // 0.5, 1.5 and 2.5 are exact ties and go to the even neighbours 0, 2 and 2. The largest double
  // needs 309 digits, which rules out a short fixed buffer.
  const Case cases[] = {
      {0.5, 0, "0"},   {1.5, 0, "2"},   {2.5, 0, "2"},     {0.125, 2, "0.12"},
      {2.675, 2, "2.67"},  // just below the tie in binary
      {1.05, 1, "1.1"},    // just above the tie in binary
      {1e21, 1, "1000000000000000000000.0"},
      {-0.25, 1, "-0.2"},
      {std::numeric_limits<double>::max(), 0,
       "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154"
       "04589535143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551"
       "33942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.expected);
  }
}

TEST(FormatFixed, IgnoresTheCLocale) {
  // German writes a decimal comma, which a formatter that follows the C locale would pick up.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    const char* ci = std::getenv("CI");
    // On CI a skip would hide that the check did not run, so a missing locale fails there.
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "de_DE.UTF-8 is not installed";
    GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  }
  EXPECT_EQ(format_fixed(2.5, 1), "2.5");
  EXPECT_EQ(format_duration(2500), "2.5 s");
  // EXPECT does not return on failure, so this line is still reached; an ASSERT above could leave
  // the German locale set for later tests.
  std::setlocale(LC_ALL, "C");
}

TEST(FormatBytes, ChoosesTheUnitBeforeRounding) {
  struct Case {
    std::int64_t bytes;
    std::string_view expected;
  };
  // Units step by 1024. 1048575 is one byte short of a megabyte and so reads `1024.0 KB`. TB is
  // the last unit, so 2^60 bytes read `1048576.0 TB`. The smallest 64-bit value has no positive
  // counterpart, so its magnitude cannot be taken by plain negation.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-1023, "-1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {999999999999, "931.3 GB"},
      {1152921504606846976, "1048576.0 TB"},
      {-2048, "-2.0 KB"},
      {std::numeric_limits<std::int64_t>::min(), "-8388608.0 TB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    EXPECT_EQ(format_bytes(c.bytes), c.expected);
  }
}

TEST(CollapseWhiteSpace, UsesTheUnicodeWhiteSpaceSet) {
  EXPECT_EQ(collapse_white_space("\u0085a\u1680b\u2000c\u200ad\u202fe\u205ff\u2029"), "a b c d e f");
  // Zero-width space and the byte-order mark are not White_Space.
  EXPECT_EQ(collapse_white_space("a\u200bb\ufeffc"), "a\u200bb\ufeffc");
}

TEST(TrimWhiteSpace, CutsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\u3000sk-x y\u00a0\n"), "sk-x y");
  EXPECT_EQ(trim_white_space(" \t\u2028 "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // An invalid byte is not white space and stays.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("\ufeffkey"), "\ufeffkey");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("READ_Write \u00c9"), "read_write \u00c9");
  EXPECT_TRUE(ascii_iequals("Read_Write", "READ_WRITE"));
  EXPECT_FALSE(ascii_iequals("read_writ", "read_write"));
  EXPECT_FALSE(ascii_iequals("\u00c9", "\u00e9"));
  // These two differ by 0x20, just as an upper-case letter differs from its lower case; folding by
  // that bit alone would make them equal.
  EXPECT_FALSE(ascii_iequals("[", "{"));
}

TEST(FindingBuilders, StartFromTheRecordDefaultsAndAppendInOrder) {
  Finding f = new_finding("RULE", "Title");
  EXPECT_EQ(f, (Finding{.rule_id = "RULE", .title = "Title"}));
  EXPECT_EQ(f.severity, Severity::medium);
  EXPECT_EQ(f.category, Category::indexing);
  EXPECT_EQ(f.confidence, Confidence::medium);
  EXPECT_EQ(f.weight, 0.0);
  EXPECT_EQ(new_finding_owned_title("RULE", std::string("Title")), f);

  // The inner call has to hand back the finding itself, not a copy, or the second item would be
  // lost to `f`.
  add_evidence(add_evidence(f, "a", "1"), "b", "2");
  EXPECT_EQ(f.evidence, (std::vector<Evidence>{{"a", "1"}, {"b", "2"}}));

  Remediation first{.sql = "SELECT 1;"};
  add_caveat(add_caveat(first, "one"), "two");
  EXPECT_EQ(first.caveats, (std::vector<std::string>{"one", "two"}));
  set_remediation(f, first);
  // A second remediation replaces the first as a whole: the caveats of `first` must not survive in
  // it.
  set_remediation(f, Remediation{.sql = "SELECT 2;", .risk = Risk::high});
  ASSERT_TRUE(f.remediation.has_value());
  EXPECT_EQ(*f.remediation, (Remediation{.sql = "SELECT 2;", .risk = Risk::high}));
}

TEST(DisplayNames, AsThePageShowsThem) {
  EXPECT_EQ(severity_display_name(Severity::critical), "Critical");
  EXPECT_EQ(severity_display_name(Severity::info), "Info");
  EXPECT_EQ(category_display_name(Category::query_design), "Query design");
  EXPECT_EQ(category_display_name(Category::concurrency), "Concurrency");
  EXPECT_EQ(confidence_display_name(Confidence::medium), "Medium");
}

}  // namespace
}  // namespace td
