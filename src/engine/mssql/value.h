#pragma once
// One SQL Server column value as the collector sees it, whatever client library fetched it, so the
// readers and the collector can be driven by scripted rows.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/result.h"

namespace td {

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};

// char, varchar, nchar, nvarchar, text, ntext, as UTF-8.
struct SqlChars {
  std::string text{};
  bool operator==(const SqlChars&) const = default;
};

struct SqlXml {
  std::string text{};
  bool operator==(const SqlXml&) const = default;
};

// decimal and numeric kept exact: the value is ±digits × 10^-scale.
struct SqlDecimal {
  bool negative = false;
  std::string digits{};  // ASCII decimal digits of the unscaled value; empty reads as 0
  std::uint8_t scale = 0;
  bool operator==(const SqlDecimal&) const = default;
};

// A calendar date and time of day as the server stores it, with no zone of its own.
struct SqlCivilTime {
  int year = 1900;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;
  bool operator==(const SqlCivilTime&) const = default;
};

enum class SqlDateTimeKind { datetime, smalldatetime, datetime2 };

struct SqlDateTime {
  SqlDateTimeKind kind = SqlDateTimeKind::datetime;
  SqlCivilTime value{};
  bool operator==(const SqlDateTime&) const = default;
};

// The local time at the given offset east of UTC.
struct SqlDateTimeOffset {
  SqlCivilTime local{};
  int offset_minutes = 0;
  bool operator==(const SqlDateTimeOffset&) const = default;
};

struct SqlDate {
  int year = 1900;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const SqlDate&) const = default;
};

struct SqlTimeOfDay {
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;
  bool operator==(const SqlTimeOfDay&) const = default;
};

struct SqlBinary {
  std::string bytes{};
  bool operator==(const SqlBinary&) const = default;
};

struct SqlGuid {
  std::string bytes{};  // 16 bytes as the server sends them
  bool operator==(const SqlGuid&) const = default;
};

// bit is bool, tinyint std::uint8_t, smallint std::int16_t, int std::int32_t, bigint std::int64_t,
// real float, float double.
using SqlServerValue =
    std::variant<SqlNull, SqlChars, SqlXml, bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float,
                 double, SqlDecimal, SqlDateTime, SqlDateTimeOffset, SqlDate, SqlTimeOfDay, SqlBinary, SqlGuid>;

struct SqlServerColumn {
  std::string name{};
  SqlServerValue value{};
  bool operator==(const SqlServerColumn&) const = default;
};

// One row of a result set: its columns in result order.
struct SqlServerRow {
  std::vector<SqlServerColumn> columns{};
  bool operator==(const SqlServerRow&) const = default;

  // The first column of that exact name (case-sensitive); null when there is none.
  [[nodiscard]] const SqlServerValue* find(std::string_view name) const;
};

// The seam the collector reads through: one SQL batch in, the rows of its first result set or the
// client's own error text out.
using SqlServerQuery = std::function<Result<std::vector<SqlServerRow>>(std::string_view sql)>;

}  // namespace td
