/*
 * Pins down the snapshot file format from both sides: which bytes decode, which exact message
 * refuses the others, and which bytes the encoder writes. The fixtures pass through decode and
 * encode and are compared either as bytes or as records. The refusal tests edit a one-line minimal
 * document, so every expected column can be counted by hand. The encoder tests start from a
 * decoded fixture or a small record, spoil or stretch single values, and look for an error naming
 * the field or for a file that reads back. Much of the expected text is position-dependent, so
 * changing the minimal document moves many columns.
 */
#include "snapshot/file.h"

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "snapshot/fixture.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::IsOk;
using ::td::testing::read_fixture;

// One line, so that every column below is a plain byte count.
constexpr std::string_view kMinimal =
    R"({"schema_version":1,"collected_at":"2025-03-01T08:05:09Z","engine":"postgres",)"
    R"("server":{"version":"15.4","major_version":15},"database":"db","settings":[],"statements":[],)"
    R"("tables":[],"indexes":[],"foreign_keys":[],"missing_index_hints":[],"waits":[],"sessions":[],"notes":[]})";

// Replaces the first occurrence only. If the pattern is absent the test is marked failed and the
// text comes back unchanged, so a misspelt pattern cannot pass as a case that happens to decode.
// EXPECT is used because a fatal ASSERT cannot return from a function with a result.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(SnapshotFile, CanonicalFixtureRoundTripsByteForByte) {
  const std::string canonical = read_fixture("snapshot/canonical.json");
  auto decoded = decode_snapshot_file(canonical);
  ASSERT_THAT(decoded, IsOk());
  auto encoded = encode_snapshot_file(*decoded);
  ASSERT_THAT(encoded, IsOk());
  // Compares with the file exactly as read: the encoder adds no final line feed, and key order,
  // spacing and number spelling all count.
  EXPECT_EQ(*encoded, canonical);

  // Values that a lossy reader or writer would bend on the way.
  const Statement& first = decoded->statements.at(0);
  // Both 64-bit extremes are checked because a reader that goes through a double keeps only 53
  // bits of precision and could not hold this maximum exactly.
  EXPECT_EQ(first.calls, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(first.rows_returned, std::numeric_limits<std::int64_t>::min());
  // The smallest positive double, which turns into zero if subnormal values are flushed or too few
  // digits are written.
  EXPECT_EQ(first.cpu_time_ms, std::numeric_limits<double>::denorm_min());
  // The explicit length 4 is needed because the literal starts with a NUL. Without it the view
  // would be empty, and an empty pattern is found in any text.
  EXPECT_NE(first.text.find(std::string_view("\0\x01\x1f\x7f", 4)), std::string::npos);
  // 123'000 ns is 0.000123 s, so the leading zeros of the fraction must survive. The values below
  // cover nine significant digits, 0.0000015 s and 0.12 s in the same way.
  EXPECT_EQ(first.last_execution->nanos, 123'000u);
  // Tests the sign bit because -0.0 == 0.0 holds, so an equality check would not notice a lost
  // minus sign on a zero.
  EXPECT_TRUE(std::signbit(*decoded->waits.at(0).signal_wait_time_ms));
  EXPECT_EQ(decoded->indexes.at(0).last_used->nanos, 999'999'999u);
  EXPECT_EQ(decoded->tables.at(0).last_analyze->nanos, 1'500u);
  EXPECT_EQ(decoded->collected_at.nanos, 120'000'000u);
}

// The loose fixture is a different spelling of the canonical snapshot. Equal output shows that
// none of its formatting is carried through the decoded record.
TEST(SnapshotFile, LooseFixtureReencodesToCanonicalBytes) {
  auto decoded = decode_snapshot_file(read_fixture("snapshot/loose.json"));
  ASSERT_THAT(decoded, IsOk());
  auto encoded = encode_snapshot_file(*decoded);
  ASSERT_THAT(encoded, IsOk());
  EXPECT_EQ(*encoded, read_fixture("snapshot/canonical.json"));
}

TEST(SnapshotFile, EncodeThenDecodeGivesTheSameRecord) {
  auto decoded = decode_snapshot_file(read_fixture("snapshot/canonical.json"));
  ASSERT_THAT(decoded, IsOk());
  auto encoded = encode_snapshot_file(*decoded);
  ASSERT_THAT(encoded, IsOk());
  // Compares records instead of bytes, which would also expose a field that the encoder writes in
  // a form the decoder reads differently.
  EXPECT_THAT(decode_snapshot_file(*encoded), ::td::testing::HasValue(*decoded));
}

// Absent optional values are written as null and empty lists as [], never left out, so the top
// level has the same 14 keys whatever the snapshot contains.
TEST(SnapshotFile, EmptySnapshotKeepsAllFourteenKeys) {
  // 1'740'816'309 seconds after the epoch is 2025-03-01T08:05:09Z. With nanos at zero the time is
  // written without a fraction.
  const Snapshot snapshot{.collected_at = {.seconds = 1'740'816'309, .nanos = 0},
                          .engine = Engine::postgres,
                          .server = {.version = "15.4", .major_version = 15},
                          .database = "db"};
  EXPECT_THAT(encode_snapshot_file(snapshot), ::td::testing::HasValue(std::string(R"({
  "schema_version": 1,
  "collected_at": "2025-03-01T08:05:09Z",
  "engine": "postgres",
  "server": {
    "version": "15.4",
    "major_version": 15,
    "edition": null,
    "cpu_count": null,
    "memory_mb": null,
    "stats_window_hours": null
  },
  "database": "db",
  "settings": [],
  "statements": [],
  "tables": [],
  "indexes": [],
  "foreign_keys": [],
  "missing_index_hints": [],
  "waits": [],
  "sessions": [],
  "notes": []
})")));
}

// Owns its input as a string because many cases are built from temporaries, and one contains a NUL
// that a plain C string would cut off.
struct DecodeCase {
  std::string_view name;
  std::string input;
  std::string expected;  // empty: the file opens
};

// Walks the whole table even after a mismatch, since EXPECT does not stop, and the trace carries
// the case name into the failure message.
void expect_decodes(std::span<const DecodeCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_snapshot_file(c.input);
    if (c.expected.empty()) {
      EXPECT_THAT(decoded, IsOk());
    } else {
      EXPECT_THAT(decoded, HasError(c.expected));
    }
  }
}

// The table also fixes the order of checks. A version other than 1 gets its own message only when
// the rest of the document is complete: version 2 without notes reports the missing field, and
// version 2 with a trailing x reports the trailing character.
TEST(SnapshotFile, DecodeAcceptsOrRefusesWithExactTexts) {
  // 275 bytes long, which the columns build on: an appended NUL is refused at column 276, and in "
  // {}" the blank is column 276 and the brace 277. Removing the 11 bytes of ,"notes":[] puts the
  // closing brace at 264.
  const std::string minimal(kMinimal);
  // Prefix of every refusal except the version mismatch, where the file is a snapshot but in
  // another format.
  const std::string not_file = "this is not a snapshot file: ";
  const DecodeCase cases[] = {
      {"as written", minimal, ""},
      {"trailing line feed", minimal + "\n", ""},
      {"trailing blanks and CRLF pairs", minimal + " \t\r\n\r\n  ", ""},
      {"leading whitespace", "\r\n\t " + minimal, ""},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal, not_file + "expected value at line 1 column 1"},
      {"empty file", "", not_file + "EOF while parsing a value at line 1 column 0"},
      {"only whitespace", " \n", not_file + "EOF while parsing a value at line 2 column 0"},
      {"null", "null", not_file + "invalid type: null, expected struct Snapshot at line 1 column 4"},
      {"cut short", minimal.substr(0, 100), not_file + "EOF while parsing a string at line 1 column 100"},
      {"second value", minimal + " {}", not_file + "trailing characters at line 1 column 277"},
      {"other character on the next line", minimal + "\nx", not_file + "trailing characters at line 2 column 1"},
      {"embedded NUL", minimal + std::string(1, '\0'), not_file + "trailing characters at line 1 column 276"},
      {"version 2", replaced(kMinimal, R"("schema_version":1)", R"("schema_version":2)"),
       "This snapshot was written by a different version of the app (format 2 against 1). "
       "Re-collect it with this version."},
      {"largest version", replaced(kMinimal, R"("schema_version":1)", R"("schema_version":4294967295)"),
       "This snapshot was written by a different version of the app (format 4294967295 against 1). "
       "Re-collect it with this version."},
      {"version 2 without notes",
       replaced(replaced(kMinimal, R"("schema_version":1)", R"("schema_version":2)"), R"(,"notes":[])", ""),
       not_file + "missing field `notes` at line 1 column 264"},
      {"version 2 then trailing text", replaced(kMinimal, R"("schema_version":1)", R"("schema_version":2)") + "x",
       not_file + "trailing characters at line 1 column 276"},
      {"version -1", replaced(kMinimal, R"("schema_version":1)", R"("schema_version":-1)"),
       not_file + "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {"version as text", replaced(kMinimal, R"("schema_version":1)", R"("schema_version":"1")"),
       not_file + "invalid type: string \"1\", expected u32 at line 1 column 21"},
      {"required float as null",
       replaced(kMinimal, R"("statements":[])",
                R"("statements":[{"id":"","text":"","calls":0,"total_time_ms":null,"mean_time_ms":0,)"
                R"("max_time_ms":0,"rows_returned":0}])"),
       not_file + "invalid type: null, expected f64 at line 1 column 218"},
      {"bytes that are not UTF-8", replaced(kMinimal, R"("database":"db")", "\"database\":\"d\xff\""),
       not_file + "invalid unicode code point at line 1 column 139"},
      {"cut inside a character", minimal.substr(0, minimal.find(R"("db")") + 2) + "\xC3",
       not_file + "EOF while parsing a string at line 1 column 139"},
      {"array form", R"([1,"2025-03-01T08:05:09Z","postgres",["15.4",15,null,null,null,null],"db",[],[],[],[],[],[],[],[],[]])",
       ""},
      {"array form one short", R"([1,"2025-03-01T08:05:09Z","postgres",["15.4",15,null,null,null,null],"db",[],[],[],[],[],[],[],[]])",
       not_file + "invalid length 13, expected struct Snapshot with 14 elements at line 1 column 98"},
  };
  expect_decodes(cases);
}

// A key the snapshot does not have is skipped whatever its value, as long as that value is
// well-formed JSON; a key it has keeps every check of its member.
TEST(SnapshotFile, SkippedValuesNeedOnlyBeWellFormed) {
  // Puts the unknown key first and drops the original opening brace with substr(1). The prefix
  // {"zz": takes 6 bytes, so the value starts at column 7; in "1e" the missing digit is noticed at
  // the comma, column 9.
  const auto unknown = [](std::string_view value) { return "{\"zz\":" + std::string(value) + "," + std::string(kMinimal.substr(1)); };
  // Adds the unknown key as the last member of the server object. The pattern includes the closing
  // brace so that the new member lands inside it; the value then starts at column 130, and its
  // first bad byte after the quote is 131.
  const auto in_server = [](std::string_view value) {
    return replaced(kMinimal, R"("major_version":15})", R"("major_version":15,"zz":)" + std::string(value) + "}");
  };
  const std::string not_file = "this is not a snapshot file: ";
  const DecodeCase cases[] = {
      {"number beyond a double", unknown("1e400"), ""},
      {"negative number beyond a double", unknown("-1e400"), ""},
      {"number below the smallest double", unknown("1e-400"), ""},
      {"integer beyond 64 bits", unknown("123456789012345678901234567890"), ""},
      {"lone leading surrogate", unknown(R"("\ud800")"), ""},
      {"lone trailing surrogate", unknown(R"("\udc00")"), ""},
      {"two leading surrogates", unknown(R"("\udbff\udbffx")"), ""},
      {"both inside nested values", unknown(R"([1e400,{"a":"\ud800","b":[-1e999]}])"), ""},
      {"in a nested record", in_server(R"(["\udfff",1e400])"), ""},
      {"bytes that are not UTF-8", unknown("\"d\xff\""), not_file + "invalid unicode code point at line 1 column 9"},
      {"bytes that are not UTF-8 in a nested record", in_server("\"\xc0\xaf\""),
       not_file + "invalid unicode code point at line 1 column 131"},
      {"short hex escape", unknown(R"("\ud8")"), not_file + "unexpected end of hex escape at line 1 column 12"},
      {"unknown escape", unknown(R"("\x")"), not_file + "invalid escape at line 1 column 9"},
      {"raw control character", unknown("\"\t\""),
       not_file + "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"number without exponent digits", unknown("1e"), not_file + "invalid number at line 1 column 9"},
      {"number with a leading zero", unknown("01"), not_file + "invalid number at line 1 column 8"},
      {"trailing comma after a huge number", unknown("[1e400,]"), not_file + "trailing comma at line 1 column 14"},
      {"known float beyond a double", replaced(kMinimal, R"("major_version":15})", R"("major_version":15,"stats_window_hours":1e400})"),
       not_file + "number out of range at line 1 column 150"},
      {"known text with a lone leading surrogate", replaced(kMinimal, R"("database":"db")", R"("database":"\ud800")"),
       not_file + "lone leading surrogate in hex escape at line 1 column 143"},
      {"known text with a lone trailing surrogate", replaced(kMinimal, R"("database":"db")", R"("database":"\udc00")"),
       not_file + "lone leading surrogate in hex escape at line 1 column 143"},
  };
  expect_decodes(cases);
}

TEST(SnapshotFile, OneLineShuffledFileWithExtraKeysOpensAsTheSameSnapshot) {
  // Besides the new key order and the extra key, the engine is given as an object with a null
  // value, the optional server fields are missing, and the time has an offset: 10:05:09+02:00 is
  // the same instant as 08:05:09Z.
  const std::string shuffled =
      R"({"notes":[],"sessions":[],"waits":[],"missing_index_hints":[],"foreign_keys":[],"indexes":[],)"
      R"("tables":[],"statements":[],"settings":[],"database":"db","extra":{"a":[1,2,{"b":null}]},)"
      R"("server":{"major_version":15,"version":"15.4"},"engine":{"postgres":null},)"
      R"("collected_at":"2025-03-01T10:05:09+02:00","schema_version":1})";
  // The minimal document serves as the reference, so the expected record is not spelled out a
  // second time.
  auto expected = decode_snapshot_file(kMinimal);
  ASSERT_THAT(expected, IsOk());
  EXPECT_THAT(decode_snapshot_file(shuffled), ::td::testing::HasValue(*expected));
}

// Also used for times out of range, despite the name. The plain function pointer accepts only
// lambdas without captures; those below can still use nan and inf because these are compile-time
// constants.
struct NonFiniteCase {
  std::string_view name;
  void (*spoil)(Snapshot&);
  std::string expected;
};

TEST(SnapshotFile, EncodeRefusesWhatCouldNotBeReadBack) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The two times lie one second outside the range: -62'167'219'201 is just before
  // 0000-01-01T00:00:00Z, and 253'402'300'800 is just after 9999-12-31T23:59:59Z. A nanosecond
  // count of a full second is refused with the same range message. The paths in the messages use
  // zero-based indexes, matching the at() calls.
  const NonFiniteCase cases[] = {
      {"statement total", [](Snapshot& s) { s.statements.at(1).total_time_ms = nan; },
       "encode snapshot: `statements[1].total_time_ms` is not a finite number"},
      {"statement mean", [](Snapshot& s) { s.statements.at(0).mean_time_ms = inf; },
       "encode snapshot: `statements[0].mean_time_ms` is not a finite number"},
      {"statement max", [](Snapshot& s) { s.statements.at(0).max_time_ms = -inf; },
       "encode snapshot: `statements[0].max_time_ms` is not a finite number"},
      {"hint cost", [](Snapshot& s) { s.missing_index_hints.at(1).avg_total_user_cost = nan; },
       "encode snapshot: `missing_index_hints[1].avg_total_user_cost` is not a finite number"},
      {"hint impact", [](Snapshot& s) { s.missing_index_hints.at(0).avg_user_impact = inf; },
       "encode snapshot: `missing_index_hints[0].avg_user_impact` is not a finite number"},
      {"wait time", [](Snapshot& s) { s.waits.at(1).wait_time_ms = nan; },
       "encode snapshot: `waits[1].wait_time_ms` is not a finite number"},
      {"session duration", [](Snapshot& s) { s.sessions.at(0).duration_seconds = inf; },
       "encode snapshot: `sessions[0].duration_seconds` is not a finite number"},
      {"time before year 0000", [](Snapshot& s) { s.collected_at.seconds = -62'167'219'201; },
       "encode snapshot: `collected_at` is outside the years 0000 to 9999"},
      {"optional time after year 9999", [](Snapshot& s) { s.tables.at(1).last_vacuum = UtcTime{.seconds = 253'402'300'800}; },
       "encode snapshot: `tables[1].last_vacuum` is outside the years 0000 to 9999"},
      {"nanoseconds beyond one second", [](Snapshot& s) { s.indexes.at(0).last_used->nanos = 1'000'000'000; },
       "encode snapshot: `indexes[0].last_used` is outside the years 0000 to 9999"},
      {"first of several is named",
       [](Snapshot& s) {
         // Spoiled first but not reported: the error follows the encoder's own order, in which
         // statements come before sessions.
         s.sessions.at(1).duration_seconds = nan;
         s.statements.at(1).max_time_ms = nan;
       },
       "encode snapshot: `statements[1].max_time_ms` is not a finite number"},
  };
  auto base = decode_snapshot_file(read_fixture("snapshot/canonical.json"));
  ASSERT_THAT(base, IsOk());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, otherwise the damage from one case would hide the error expected
    // in the next.
    Snapshot s = *base;
    c.spoil(s);
    EXPECT_THAT(encode_snapshot_file(s), HasError(c.expected));
  }
}

// Counterpart of the two out-of-range times above: one second further in, both are accepted, so
// the limits are inclusive.
TEST(SnapshotFile, EncodeTakesTheEdgesOfTheTimeRange) {
  Snapshot s;
  s.collected_at = UtcTime{.seconds = -62'167'219'200};  // 0000-01-01T00:00:00Z
  // The last representable instant, 9999-12-31T23:59:59.999999999Z. Rounding the fraction up would
  // push it into year 10000.
  s.tables.push_back(TableStat{.last_vacuum = UtcTime{.seconds = 253'402'300'799, .nanos = 999'999'999}});
  auto encoded = encode_snapshot_file(s);
  ASSERT_THAT(encoded, IsOk());
  // The blank after the colon comes from the indented output format, and the year has to be padded
  // to four digits.
  EXPECT_NE(encoded->find(R"("collected_at": "0000-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_THAT(decode_snapshot_file(*encoded), ::td::testing::HasValue(s));
}

// JSON has no spelling for NaN or infinity. A required float with such a value makes encoding
// fail, while an optional one is dropped and reads back as absent, so the rest of the snapshot can
// still be saved.
TEST(SnapshotFile, OptionalFloatThatIsNotFiniteTravelsAsNone) {
  auto s = decode_snapshot_file(read_fixture("snapshot/canonical.json"));
  ASSERT_THAT(s, IsOk());
  // Covers four records and all three kinds of value: both infinities and NaN.
  s->server.stats_window_hours = std::numeric_limits<double>::infinity();
  s->statements.at(0).cpu_time_ms = std::numeric_limits<double>::quiet_NaN();
  s->waits.at(0).signal_wait_time_ms = -std::numeric_limits<double>::infinity();
  s->indexes.at(0).fragmentation_pct = std::numeric_limits<double>::quiet_NaN();
  auto encoded = encode_snapshot_file(*s);
  ASSERT_THAT(encoded, IsOk());
  auto back = decode_snapshot_file(*encoded);
  ASSERT_THAT(back, IsOk());
  // The loss is visible only after reading back: the in-memory snapshot still holds the non-finite
  // values, so comparing the two records would fail.
  EXPECT_EQ(back->server.stats_window_hours, std::nullopt);
  EXPECT_EQ(back->statements.at(0).cpu_time_ms, std::nullopt);
  EXPECT_EQ(back->waits.at(0).signal_wait_time_ms, std::nullopt);
  EXPECT_EQ(back->indexes.at(0).fragmentation_pct, std::nullopt);
}

}  // namespace
}  // namespace td
