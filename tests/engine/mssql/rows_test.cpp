#include "engine/mssql/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/text.h"

namespace td {
namespace {

enum class Reader { text, i64, f64, boolean, time };

// Each reader's answer as one text, so one table covers all five: none, "quoted text", numbers in
// the JSON writer's form, true/false, RFC 3339.
std::string run(Reader reader, const SqlServerRow& row, std::string_view column) {
  switch (reader) {
    case Reader::text: {
      auto v = read_sql_server_text(row, column);
      return v ? "\"" + *v + "\"" : "none";
    }
    case Reader::i64: {
      auto v = read_sql_server_i64(row, column);
      return v ? std::to_string(*v) : "none";
    }
    case Reader::f64: {
      auto v = read_sql_server_f64(row, column);
      return v ? json::format_f64(*v) : "none";
    }
    case Reader::boolean: return read_sql_server_bool(row, column) ? "true" : "false";
    case Reader::time: {
      auto v = read_sql_server_datetime(row, column);
      return v ? json::format_rfc3339(*v) : "none";
    }
  }
  return "unreachable";
}

SqlServerRow one(SqlServerValue v) { return SqlServerRow{{{"c", std::move(v)}}}; }

SqlCivilTime may_first(unsigned hour) {
  return SqlCivilTime{.year = 2024, .month = 5, .day = 1, .hour = hour, .minute = 0, .second = 0, .nanos = 0};
}

TEST(SqlServerReaders, ConvertByTheirChains) {
  struct Case {
    const char* what;
    Reader reader;
    SqlServerRow row;
    const char* column;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"look-up is case-sensitive", Reader::text, SqlServerRow{{{"Version", SqlChars{"16.0"}}}}, "version", "none"},
      {"missing column", Reader::i64, one(std::int32_t{1}), "other", "none"},
      {"first of two same-named columns", Reader::i64,
       SqlServerRow{{{"c", std::int32_t{1}}, {"c", std::int32_t{2}}}}, "c", "1"},
      {"bigint as float", Reader::f64, one(std::int64_t{42}), "c", "42.0"},
      {"int as float", Reader::f64, one(std::int32_t{-3}), "c", "-3.0"},
      {"real widened", Reader::f64, one(1.5f), "c", "1.5"},
      {"smallint is not in the float chain", Reader::f64, one(std::int16_t{3}), "c", "none"},
      {"tinyint", Reader::i64, one(std::uint8_t{7}), "c", "7"},
      {"tinyint above 127 stays unsigned", Reader::i64, one(std::uint8_t{200}), "c", "200"},
      {"smallint", Reader::i64, one(std::int16_t{-300}), "c", "-300"},
      {"bigint exact beyond 2^53", Reader::i64, one(std::int64_t{9007199254740993}), "c", "9007199254740993"},
      {"float 1e19 saturates", Reader::i64, one(1e19), "c", "9223372036854775807"},
      {"float -1e19 saturates", Reader::i64, one(-1e19), "c", "-9223372036854775808"},
      {"NaN gives 0", Reader::i64, one(nan), "c", "0"},
      {"2.9 truncated", Reader::i64, one(2.9), "c", "2"},
      {"-2.9 truncated", Reader::i64, one(-2.9), "c", "-2"},
      {"decimal through the float", Reader::i64, one(SqlDecimal{.negative = false, .digits = "12345", .scale = 1}),
       "c", "1234"},
      {"decimal 1234.5", Reader::f64, one(SqlDecimal{.negative = false, .digits = "12345", .scale = 1}), "c",
       "1234.5"},
      {"negative decimal", Reader::f64, one(SqlDecimal{.negative = true, .digits = "25", .scale = 2}), "c", "-0.25"},
      {"decimal of 38 digits", Reader::f64,
       one(SqlDecimal{.negative = false, .digits = "12345678901234567890123456789012345678", .scale = 0}), "c",
       "1.2345678901234568e+37"},
      {"text is not a number", Reader::i64, one(SqlChars{"42"}), "c", "none"},
      {"bit is not a number", Reader::i64, one(true), "c", "none"},
      {"NULL integer", Reader::i64, one(SqlNull{}), "c", "none"},
      {"bit true", Reader::boolean, one(true), "c", "true"},
      {"NULL bit", Reader::boolean, one(SqlNull{}), "c", "false"},
      {"int is not a bit", Reader::boolean, one(std::int32_t{1}), "c", "false"},
      {"missing bit", Reader::boolean, one(true), "C", "false"},
      {"NULL text", Reader::text, one(SqlNull{}), "c", "none"},
      {"empty text stays text", Reader::text, one(SqlChars{""}), "c", "\"\""},
      {"xml as text", Reader::text, one(SqlXml{"<ShowPlanXML/>"}), "c", "\"<ShowPlanXML/>\""},
      {"a number is not text", Reader::text, one(std::int32_t{5}), "c", "none"},
      {"datetime2 as UTC", Reader::time,
       one(SqlDateTime{.kind = SqlDateTimeKind::datetime2, .value = may_first(10)}), "c", "2024-05-01T10:00:00Z"},
      {"datetime as UTC", Reader::time,
       one(SqlDateTime{.kind = SqlDateTimeKind::datetime, .value = may_first(10)}), "c", "2024-05-01T10:00:00Z"},
      {"smalldatetime as UTC", Reader::time,
       one(SqlDateTime{.kind = SqlDateTimeKind::smalldatetime, .value = may_first(10)}), "c",
       "2024-05-01T10:00:00Z"},
      {"datetimeoffset at its instant", Reader::time,
       one(SqlDateTimeOffset{.local = may_first(12), .offset_minutes = 120}), "c", "2024-05-01T10:00:00Z"},
      {"datetimeoffset west of UTC across midnight", Reader::time,
       one(SqlDateTimeOffset{.local = SqlCivilTime{.year = 2024, .month = 12, .day = 31, .hour = 23, .minute = 30},
                             .offset_minutes = -90}),
       "c", "2025-01-01T01:00:00Z"},
      {"datetimeoffset past the last year", Reader::time,
       one(SqlDateTimeOffset{.local = SqlCivilTime{.year = 9999, .month = 12, .day = 31, .hour = 23},
                             .offset_minutes = -120}),
       "c", "none"},
      {"date alone is not a time stamp", Reader::time, one(SqlDate{.year = 2024, .month = 5, .day = 1}), "c", "none"},
      {"NULL time", Reader::time, one(SqlNull{}), "c", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.reader, c.row, c.column), c.expected);
  }
}

TEST(SqlServerIndexDefinition, QuotesEveryNameAndAddsIncludes) {
  struct Case {
    const char* what;
    const char* schema;
    const char* table;
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> included;
    bool unique;
    const char* expected;
  };
  const Case cases[] = {
      {"keys and includes", "dbo", "Orders", "IX_Orders_Customer", {"CustomerId", "OrderDate"}, {"Total"}, false,
       "CREATE INDEX [IX_Orders_Customer] ON [dbo].[Orders] ([CustomerId], [OrderDate]) INCLUDE ([Total]);"},
      {"unique without includes", "s", "t", "ix", {"c"}, {}, true, "CREATE UNIQUE INDEX [ix] ON [s].[t] ([c]);"},
      {"brackets doubled everywhere", "s]", "t]]", "a]b", {"c]"}, {"d]"}, false,
       "CREATE INDEX [a]]b] ON [s]]].[t]]]]] ([c]]]) INCLUDE ([d]]]);"},
      {"no key columns", "s", "t", "ix", {}, {}, false, "CREATE INDEX [ix] ON [s].[t] ();"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build_sql_server_index_definition(c.schema, c.table, c.name, c.keys, c.included, c.unique), c.expected);
  }
}

TEST(SqlServerColumnList, SplitsTrimsAndStripsBrackets) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"[CustomerId], [OrderDate]", {"CustomerId", "OrderDate"}},
      {"", {}},
      {",[x],", {"x"}},
      {" , ", {}},
      {"[a]]b]", {"a]]b"}},
      {"[[x]]", {"x"}},
      {"\xC2\xA0[x]\xE3\x80\x80,\t[y]\n", {"x", "y"}},
      {"plain", {"plain"}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_column_list(c.text), c.expected);
  }
}

}  // namespace
}  // namespace td
