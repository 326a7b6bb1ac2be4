/*
 * Checks how PostgreSQL result values become C++ values, in two stages and without a server. The
 * row tests build rows in memory, each column a type tag with its data, and read them back by
 * column name through the typed readers. A reader answers with no value when the column's type is
 * not one it accepts, so a refusal is an expected result and not an error. The decoding test
 * starts one stage earlier: the byte helpers lay out values in PostgreSQL's big-endian binary
 * format, and the decoder must give the matching data or none.
 */
#include "engine/postgres/rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "engine/postgres/scripted_rows.h"

namespace td {
namespace {

using namespace td::testing;

TEST(PostgresRowReaders, AcceptOnlyTheirTypes) {
  const PgRow row = pg_row({
      {"big", pg_int(7, pg_type::int8)},
      {"int", pg_int(-3, pg_type::int4)},
      {"small", pg_int(2, pg_type::int2)},
      {"num", pg_null(pg_type::numeric)},
      {"real", PgValue{pg_type::float4, PgData(2.5)}},
      {"dbl", pg_f8(1.25)},
      {"dbl_null", pg_null(pg_type::float8)},
      {"flag", pg_bool(true)},
      {"flag_null", pg_null(pg_type::boolean)},
      {"name", pg_text("pg_class", pg_type::name)},
      {"vc", pg_text("abc", pg_type::varchar)},
      {"ch", pg_text("ab ", pg_type::bpchar)},
      {"unk", pg_text("lit", pg_type::unknown)},
      {"txt_null", pg_null(pg_type::text)},
      {"at", pg_time(UtcTime{.seconds = 1'740'816'309, .nanos = 120'000'000})},
      {"names", pg_texts({"a", "b"}, pg_type::name_array)},
      {"ints", pg_ints({4711, 4712})},
  });
  EXPECT_EQ(read_postgres_f64(row, "big"), 7.0);
  EXPECT_EQ(read_postgres_f64(row, "int"), -3.0);
  EXPECT_EQ(read_postgres_f64(row, "dbl"), 1.25);
  EXPECT_EQ(read_postgres_f64(row, "num"), std::nullopt);
  // The payload is a double just as for "dbl", so the refusal rests on the float4 type tag alone.
  EXPECT_EQ(read_postgres_f64(row, "real"), std::nullopt);
  EXPECT_EQ(read_postgres_f64(row, "small"), std::nullopt);
  EXPECT_EQ(read_postgres_f64(row, "dbl_null"), std::nullopt);
  EXPECT_EQ(read_postgres_f64(row, "missing"), std::nullopt);

  EXPECT_EQ(read_postgres_i64(row, "big"), 7);
  EXPECT_EQ(read_postgres_i64(row, "int"), -3);
  EXPECT_EQ(read_postgres_i64(row, "small"), std::nullopt);
  EXPECT_EQ(read_postgres_i64(row, "dbl"), std::nullopt);
  EXPECT_EQ(read_postgres_i32(row, "int"), -3);
  // The value 7 would fit in 32 bits; the column's type decides, not the size of the value.
  EXPECT_EQ(read_postgres_i32(row, "big"), std::nullopt);

  EXPECT_TRUE(read_postgres_bool(row, "flag"));
  // NULL, a column of another type and a missing column all test false here, just as a stored
  // false would.
  EXPECT_FALSE(read_postgres_bool(row, "flag_null"));
  EXPECT_FALSE(read_postgres_bool(row, "int"));
  EXPECT_FALSE(read_postgres_bool(row, "missing"));

  EXPECT_EQ(read_postgres_text(row, "name"), "pg_class");
  EXPECT_EQ(read_postgres_text(row, "vc"), "abc");
  // The trailing blank of a bpchar value is kept, not trimmed.
  EXPECT_EQ(read_postgres_text(row, "ch"), "ab ");
  EXPECT_EQ(read_postgres_text(row, "unk"), "lit");
  EXPECT_EQ(read_postgres_text(row, "int"), std::nullopt);
  EXPECT_EQ(read_postgres_text(row, "txt_null"), std::nullopt);

  EXPECT_EQ(read_postgres_time(row, "at"), (UtcTime{.seconds = 1'740'816'309, .nanos = 120'000'000}));
  EXPECT_EQ(read_postgres_time(row, "name"), std::nullopt);
  EXPECT_EQ(read_postgres_text_list(row, "names"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_postgres_text_list(row, "ints"), std::nullopt);
  // The decoder holds int4[] elements as 64-bit integers, while this reader hands them out as
  // 32-bit ones.
  EXPECT_EQ(read_postgres_i32_list(row, "ints"), (std::vector<std::int32_t>{4711, 4712}));
  EXPECT_EQ(read_postgres_i32_list(row, "names"), std::nullopt);
}

// "Hours" stands first in the row, so a search that took the first match regardless of case would
// give 1.0 for "hours". "ONLY" has no exact match and falls back to "Only".
TEST(PostgresRowReaders, ExactNameBeforeCaseInsensitiveName) {
  const PgRow row = pg_row({{"Hours", pg_f8(1.0)}, {"hours", pg_f8(2.0)}, {"Only", pg_f8(3.0)}});
  EXPECT_EQ(read_postgres_f64(row, "hours"), 2.0);
  EXPECT_EQ(read_postgres_f64(row, "Hours"), 1.0);
  EXPECT_EQ(read_postgres_f64(row, "ONLY"), 3.0);
}

std::string be32(std::int32_t v) {
  std::string s(4, '\0');
  // The highest byte goes first: 4711 is 0x1267 and becomes 00 00 12 67. A negative value keeps
  // its two's complement bits, so -3 becomes FF FF FF FD.
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint32_t>(v) >> (24 - 8 * i)) & 0xff);
  return s;
}

std::string be64(std::int64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<std::uint64_t>(v) >> (56 - 8 * i)) & 0xff);
  return s;
}

// One-dimensional array of the given element type; an empty optional element is NULL.
std::string array_bytes(std::uint32_t element_type, const std::vector<std::optional<std::string>>& elements,
                        int dims = 1) {
  // The header is the dimension count, a flags word and the element type. The flags word stays 0
  // even when an element is NULL, so just the length -1 below marks it.
  std::string out = be32(dims) + be32(0) + be32(static_cast<std::int32_t>(element_type));
  // Each dimension has a length and a lower bound of 1. Those after the first get length 1, so the
  // lengths still multiply to the number of elements, and the two-dimensional case is well formed.
  for (int d = 0; d < dims; ++d) out += be32(d == 0 ? static_cast<std::int32_t>(elements.size()) : 1) + be32(1);
  for (const auto& e : elements) out += e ? be32(static_cast<std::int32_t>(e->size())) + *e : be32(-1);
  return out;
}

TEST(PostgresBinaryDecoding, DecodesByType) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string bytes;
    std::optional<PgData> expected;
  };
  // Timestamps count microseconds from 2000-01-01, which is Unix second 946'684'800. So -1 must
  // round down to second 946'684'799 with 999'999'000 ns, never to negative nanoseconds. INT64_MAX
  // is PostgreSQL's infinity and has no UtcTime. The truncated array would take 28 bytes: 12 of
  // header, 8 for the dimension, 4 of length and 4 of value; cutting it at 26 ends inside the
  // value.
  const Case cases[] = {
      {"int4", pg_type::int4, be32(-3), PgData(std::int64_t{-3})},
      {"int8", pg_type::int8, be64(9'000'000'000), PgData(std::int64_t{9'000'000'000})},
      {"int8 of the wrong width", pg_type::int8, be32(1), std::nullopt},
      {"float8", pg_type::float8, be64(0x3FF4000000000000), PgData(1.25)},
      {"bool", pg_type::boolean, std::string(1, '\1'), PgData(true)},
      {"text keeps its bytes", pg_type::text, "caf\xC3\xA9", PgData(std::string("caf\xC3\xA9"))},
      // 2025-03-01T08:05:09.12Z is 794'131'509.12 s after 2000-01-01.
      {"timestamptz", pg_type::timestamptz, be64(794'131'509'120'000),
       PgData(UtcTime{.seconds = 1'740'816'309, .nanos = 120'000'000})},
      {"timestamptz before 2000", pg_type::timestamptz, be64(-1), PgData(UtcTime{.seconds = 946'684'799, .nanos = 999'999'000})},
      {"timestamptz infinity", pg_type::timestamptz, be64(INT64_MAX), std::nullopt},
      {"numeric is not decoded", pg_type::numeric, be32(0), std::nullopt},
      {"name[]", pg_type::name_array, array_bytes(pg_type::name, {"a", "\"B\""}),
       PgData(std::vector<std::string>{"a", "\"B\""})},
      {"empty text[]", pg_type::text_array, be32(0) + be32(0) + be32(pg_type::text), PgData(std::vector<std::string>{})},
      {"text[] holding NULL", pg_type::text_array, array_bytes(pg_type::text, {"a", std::nullopt}), std::nullopt},
      {"two-dimensional text[]", pg_type::text_array, array_bytes(pg_type::text, {"a"}, 2), std::nullopt},
      {"int4[]", pg_type::int4_array, array_bytes(pg_type::int4, {be32(4711), be32(4712)}),
       PgData(std::vector<std::int64_t>{4711, 4712})},
      {"truncated int4[]", pg_type::int4_array, array_bytes(pg_type::int4, {be32(4711)}).substr(0, 26), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PgValue v = decode_pg_binary(c.type, c.bytes);
    // The type is kept even when the bytes cannot be decoded; just the data is empty.
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.expected);
  }
}

}  // namespace
}  // namespace td
