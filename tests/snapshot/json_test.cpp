/*
 * Checks the snapshot's JSON readers and writers record by record, down to the exact error text
 * and column. Most tests fill a table of ReadCase rows and hand it to check_reads, which sends
 * each input through read_whole and compares the value or the error. Writers are mostly checked
 * through compact and pretty, which collect the output in a string. Some tests join both sides: a
 * value just read is written back and compared with text. Columns count from 1, so editing an
 * input usually moves the column its row expects.
 */
#include "snapshot/json.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "snapshot/fixture.h"
#include "snapshot/notes.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;

// One value and then only whitespace, as a file reader would demand.
template <class T>
Result<T> read_whole(std::string_view text, Result<T> (*read)(json::Reader&)) {
  json::Reader r(text);
  T v = TRY(read(r));
  // A reader stops after its own value, so text left behind it is only noticed here.
  TRY_STATUS(r.finish());
  return v;
}

// One row of a table. The expected member holds either the value to compare with or the error text
// to match, so good and bad inputs share a table. The views do not own their text: a std::string
// used as input must outlive the row, as deepest does in the SettingJson reads.
template <class T>
struct ReadCase {
  std::string_view name;
  std::string_view input;
  Result<T> expected;
};

// N is deduced from the array, so rows can be added without keeping a count. T must agree between
// the table and the reader, so a table paired with another record's reader does not compile.
// EXPECT_THAT lets the remaining rows run after one has failed.
template <class T, std::size_t N>
void check_reads(const ReadCase<T> (&cases)[N], Result<T> (*read)(json::Reader&)) {
  for (const auto& c : cases) {
    // Puts the row's name into the failure message; the source line alone would not tell the rows
    // apart.
    SCOPED_TRACE(c.name);
    if (c.expected) {
      EXPECT_THAT(read_whole(c.input, read), HasValue(*c.expected));
    } else {
      EXPECT_THAT(read_whole(c.input, read), HasError(c.expected.error()));
    }
  }
}

// The result converts to a Result of whichever T the row needs, so a row can hold err(...) where
// another holds a plain value.
std::unexpected<std::string> err(std::string text) { return std::unexpected(std::move(text)); }

// The text is returned while w is still alive, so write must have put all of it into out; nothing
// may be left for the writer's destructor.
template <class T>
std::string pretty(void (*write)(json::PrettyWriter&, const T&), const T& v) {
  std::string out;
  json::PrettyWriter w(out);
  write(w, v);
  return out;
}

template <class T>
std::string compact(void (*write)(std::string&, const T&), const T& v) {
  std::string out;
  write(out, v);
  return out;
}

// unit and source stay unset. The tests expect them as null on output, and equal to input that
// omits them or says null.
const Setting kWorkMem{.name = "work_mem", .value = "4096"};

// Unset optionals are written as null, not left out. The pretty form keeps the same key order,
// indents by two spaces and ends without a line break.
TEST(SettingJson, WritesBothForms) {
  EXPECT_EQ(compact(serialize_setting, kWorkMem), R"({"name":"work_mem","value":"4096","unit":null,"source":null})");
  EXPECT_EQ(pretty(serialize_setting_pretty, kWorkMem),
            "{\n  \"name\": \"work_mem\",\n  \"value\": \"4096\",\n  \"unit\": null,\n  \"source\": null\n}");
}

// An object may list its keys in any order and omit the optional ones; the array form goes by
// position and needs all four values. A duplicate is reported at the end of the second key, column
// 18 for the repeated `name`, while a missing field is only known at the closing brace. A null
// still counts as seen, so a second `unit` after it is a duplicate.
TEST(SettingJson, Reads) {
  // The record is the first level, so the 127th bracket inside it opens the 128th.
  const std::string deepest = "{\"comment\":" + std::string(126, '[') + std::string(126, ']') +
                              R"(,"name":"work_mem","value":"4096"})";
  // The text before the brackets is 11 characters long, so the 127th bracket stands at column 138,
  // the one the error names. No closing brackets are needed because reading ends there. The key is
  // unknown to Setting, which shows that the limit also holds for values that are skipped.
  const std::string too_deep = "{\"comment\":" + std::string(127, '[');
  const ReadCase<Setting> cases[] = {
      {"reverse order with an unknown nested key",
       R"({"source":null,"comment":{"a":[1,{"b":"c"}]},"unit":null,"value":"4096","name":"work_mem"})", kWorkMem},
      {"array form", R"(["work_mem","4096",null,null])", kWorkMem},
      {"optional keys absent", R"({"name":"work_mem","value":"4096"})", kWorkMem},
      {"array too short", R"(["work_mem","4096"])", err("invalid length 2, expected struct Setting with 4 elements at line 1 column 19")},
      {"array too long", R"(["work_mem","4096",null,null,1])",
       err("trailing characters at line 1 column 30")},
      {"array with a trailing comma", R"(["work_mem","4096",null,null,])", err("trailing comma at line 1 column 30")},
      {"duplicate key", R"({"name":"a","name":"b","value":"c"})", err("duplicate field `name` at line 1 column 18")},
      {"duplicate key after null", R"({"unit":null,"unit":"x","name":"a","value":"b"})",
       err("duplicate field `unit` at line 1 column 19")},
      {"only value", R"({"value":"4096"})", err("missing field `name` at line 1 column 16")},
      {"number for a text", R"({"name":1,"value":"v"})", err("invalid type: integer `1`, expected a string at line 1 column 9")},
      {"null in the record's place", "null", err("invalid type: null, expected struct Setting at line 1 column 4")},
      {"string in the record's place", R"("work_mem")",
       err("invalid type: string \"work_mem\", expected struct Setting at line 1 column 10")},
      {"deepest nesting allowed", deepest, kWorkMem},
      {"nesting too deep in a skipped value", too_deep, err("recursion limit exceeded at line 1 column 138")},
  };
  check_reads(cases, deserialize_setting);
}

// Each element may choose its own form, so one list can mix arrays and objects. A trailing comma
// is reported at the bracket that follows it, column 32, not at the comma itself.
TEST(SettingJson, ListReader) {
  const ReadCase<std::vector<Setting>> cases[] = {
      {"empty", "[]", std::vector<Setting>{}},
      {"mixed forms", R"([["work_mem","4096",null,null],{"name":"work_mem","value":"4096"}])",
       std::vector<Setting>{kWorkMem, kWorkMem}},
      {"null is not a list", "null", err("invalid type: null, expected a sequence at line 1 column 4")},
      {"trailing comma", R"([["work_mem","4096",null,null],])", err("trailing comma at line 1 column 32")},
  };
  check_reads(cases, deserialize_settings);
}

// An integer is accepted for a float field, so 12 reads as 12.0, but a float is refused for an
// integer field even when it is whole, like 2.0 for cpu_count. Values outside u32 are errors and
// do not wrap: -1 fails, and so does 4294967296, one past the largest u32.
TEST(ServerInfoJson, Reads) {
  const ServerInfo base{.version = "15.4", .major_version = 15};
  ServerInfo hours = base;
  hours.stats_window_hours = 12.0;
  const ReadCase<ServerInfo> cases[] = {
      {"edition null", R"({"version":"15.4","major_version":15,"edition":null})", base},
      {"edition absent", R"({"version":"15.4","major_version":15})", base},
      {"integer for a float", R"({"version":"15.4","major_version":15,"stats_window_hours":12})", hours},
      {"major_version missing", R"({"version":"15.4"})", err("missing field `major_version` at line 1 column 18")},
      {"major_version negative", R"({"version":"15.4","major_version":-1})",
       err("invalid value: integer `-1`, expected u32 at line 1 column 36")},
      {"major_version beyond u32", R"({"version":"15.4","major_version":4294967296})",
       err("invalid value: integer `4294967296`, expected u32 at line 1 column 44")},
      {"cpu_count as float", R"({"version":"15.4","major_version":15,"cpu_count":2.0})",
       err("invalid type: floating point `2.0`, expected i64 at line 1 column 52")},
      {"null in the record's place", "null", err("invalid type: null, expected struct ServerInfo at line 1 column 4")},
  };
  check_reads(cases, deserialize_server_info);
}

// Both calls write to the same string with a comma put between them, which shows that
// serialize_engine appends and does not clear. The JSON word and the display name are separate
// texts; the reader refuses the display name.
TEST(EngineJson, WritesTheWord) {
  std::string out;
  serialize_engine(out, Engine::sql_server);
  out += ',';
  serialize_engine(out, Engine::postgres);
  EXPECT_EQ(out, R"("sql_server","postgres")");
  EXPECT_STREQ(engine_display_name(Engine::sql_server), "SQL Server");
  EXPECT_STREQ(engine_display_name(Engine::postgres), "PostgreSQL");
}

// An engine is either a word or an object with that word as its only key and null as its value.
// The reader goes through the text in order: given two keys, it has already taken `postgres` and
// its null when it fails at the comma in column 17, where only a closing brace would fit. Words
// are matched with their case.
TEST(EngineJson, ReadsFromText) {
  const ReadCase<Engine> cases[] = {
      {"word", R"("postgres")", Engine::postgres},
      {"one-key object", R"({"postgres":null})", Engine::postgres},
      {"one-key object with spaces", R"( { "sql_server" : null } )", Engine::sql_server},
      {"one-key object with a value", R"({"postgres":1})", err("invalid type: integer `1`, expected unit at line 1 column 13")},
      {"number", "1", err("expected value at line 1 column 1")},
      {"null", "null", err("expected value at line 1 column 1")},
      {"capitalised", R"("Postgres")", err("unknown variant `Postgres`, expected `sql_server` or `postgres` at line 1 column 10")},
      {"display name", R"("SQL Server")",
       err("unknown variant `SQL Server`, expected `sql_server` or `postgres` at line 1 column 12")},
      {"empty object", "{}", err("expected value at line 1 column 2")},
      {"two keys", R"({"postgres":null,"sql_server":null})", err("expected value at line 1 column 17")},
      {"key without quotes", "{postgres:null}", err("key must be a string at line 1 column 2")},
      {"unknown key", R"({"Postgres":null})", err("unknown variant `Postgres`, expected `sql_server` or `postgres` at line 1 column 11")},
  };
  check_reads(cases, deserialize_engine);
}

// The same two forms, matched against a value that was parsed beforehand. There is no position
// left to report, so the errors carry no line or column. The object is seen as a whole, so an
// empty one and one with two keys get the same message, while the text reader fails at a different
// place for each.
TEST(EngineJson, MatchesAParsedValue) {
  // Has the same members as ReadCase<Engine>, but check_reads cannot run these rows, since it
  // hands a json::Reader to the function under test.
  struct Case {
    std::string_view name;
    std::string_view input;
    Result<Engine> expected;
  };
  const Case cases[] = {
      {"word", R"("sql_server")", Engine::sql_server},
      {"one-key object", R"({"postgres":null})", Engine::postgres},
      {"empty object", "{}", err("invalid value: map, expected map with a single key")},
      {"two keys", R"({"postgres":null,"sql_server":null})", err("invalid value: map, expected map with a single key")},
      {"value not null", R"({"postgres":1})", err("invalid type: integer `1`, expected unit")},
      {"number", "1", err("invalid type: integer `1`, expected string or map")},
      {"null", "null", err("invalid type: null, expected string or map")},
      {"capitalised", R"("Postgres")", err("unknown variant `Postgres`, expected `sql_server` or `postgres`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = json::parse_value(c.input);
    // The value is dereferenced below, so a failed parse has to end the test here. Inputs in this
    // table must therefore be valid JSON even when they name no engine.
    ASSERT_TRUE(value.has_value()) << value.error();
    if (c.expected) {
      EXPECT_THAT(match_engine_variant(*value), HasValue(*c.expected));
    } else {
      EXPECT_THAT(match_engine_variant(*value), HasError(c.expected.error()));
    }
  }
  // A word on its own, without JSON quotes, is matched too.
  EXPECT_THAT(match_engine_variant(std::string_view("postgres")), HasValue(Engine::postgres));
}

// Severities take the same two forms as engines. An unknown word is an error and does not fall
// back to a default severity.
TEST(NoteSeverityJson, ReadsAndWrites) {
  const ReadCase<NoteSeverity> cases[] = {
      {"info", R"("info")", NoteSeverity::info},
      {"one-key object", R"({"degraded":null})", NoteSeverity::degraded},
      {"capitalised", R"("Degraded")", err("unknown variant `Degraded`, expected `info` or `degraded` at line 1 column 10")},
      {"other word", R"("warning")", err("unknown variant `warning`, expected `info` or `degraded` at line 1 column 9")},
  };
  check_reads(cases, deserialize_note_severity);
  std::string out;
  serialize_note_severity(out, NoteSeverity::degraded);
  EXPECT_EQ(out, "\"degraded\"");
}

// The six keys missing from the input come back as null. A number is written by the type of its
// field, not as it was spelled: 1500 returns as 1500.0 for total_time_ms, while calls stays 3.
TEST(StatementJson, RequiredKeysOnlyReadsAndWritesAllThirteen) {
  const std::string_view text =
      R"({"id":"7","text":"SELECT 1","calls":3,"total_time_ms":1500,"mean_time_ms":500,"max_time_ms":0.5,"rows_returned":3})";
  auto s = read_whole(text, deserialize_statement);
  ASSERT_THAT(s, ::td::testing::IsOk());
  EXPECT_EQ(compact(serialize_statement, *s),
            R"({"id":"7","text":"SELECT 1","calls":3,"total_time_ms":1500.0,"mean_time_ms":500.0,"max_time_ms":0.5,)"
            R"("rows_returned":3,"logical_reads":null,"physical_reads":null,"temp_bytes":null,"cpu_time_ms":null,)"
            R"("plan":null,"last_execution":null})");
}

TEST(StatementJson, Reads) {
  // The fields not named here must default to empty text, zero or unset, because the rows spell
  // out "" and 0 and are still expected to equal base.
  const Statement base{.id = "7", .calls = 3};
  Statement east = base;
  // The input says 10:05:09 at +02:00, so the offset is subtracted to get the UTC time held here.
  east.last_execution = UtcTime{.seconds = 1'740'816'309, .nanos = 0};  // 2025-03-01T08:05:09Z
  // Keys are matched with their case: `Calls` is skipped as unknown, so `calls` is missing at the
  // closing brace. 9223372036854775808 is one past the largest i64. A date without a time is a
  // string, so it passes the type check and fails only when it is parsed, at the end of the string
  // in column 128.
  const ReadCase<Statement> cases[] = {
      {"plan null",
       R"({"id":"7","text":"","calls":3,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0,"plan":null})",
       base},
      {"offset east of UTC",
       R"({"id":"7","text":"","calls":3,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0,)"
       R"("last_execution":"2025-03-01T10:05:09+02:00"})",
       east},
      {"capitalised key is skipped",
       R"({"id":"7","text":"","Calls":3,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0})",
       err("missing field `calls` at line 1 column 99")},
      {"calls with a decimal point",
       R"({"id":"7","text":"","calls":3.0,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0})",
       err("invalid type: floating point `3.0`, expected i64 at line 1 column 31")},
      {"calls beyond i64",
       R"({"id":"7","text":"","calls":9223372036854775808,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0})",
       err("invalid value: integer `9223372036854775808`, expected i64 at line 1 column 47")},
      {"duplicate id with equal values", R"({"id":"7","id":"7"})", err("duplicate field `id` at line 1 column 14")},
      {"twelve values", R"(["7","",3,0,0,0,0,null,null,null,null,null])",
       err("invalid length 12, expected struct Statement with 13 elements at line 1 column 43")},
      {"empty array", "[]", err("invalid length 0, expected struct Statement with 13 elements at line 1 column 2")},
      {"date only",
       R"({"id":"7","text":"","calls":3,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0,)"
       R"("last_execution":"2025-03-01"})",
       err("premature end of input at line 1 column 128")},
      {"time stamp as number",
       R"({"id":"7","text":"","calls":3,"total_time_ms":0,"mean_time_ms":0,"max_time_ms":0,"rows_returned":0,)"
       R"("last_execution":5})",
       err("invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 117")},
  };
  check_reads(cases, deserialize_statement);
}

// A missing `columns` key gives an empty list, but null is refused. The default also shapes the
// length errors of the array form: after six values `columns` is filled in and counted, and
// full_scans is the first one missing, so six and seven values both report length 7. Five values
// report 5, because has_primary_key has no default.
TEST(TableJson, ColumnsDefaultOnlyWhenAbsent) {
  const std::string_view required =
      R"({"schema":"s","name":"t","row_count":1,"total_bytes":2,"index_bytes":3,"has_primary_key":true,"full_scans":4,"index_lookups":5})";
  auto t = read_whole(required, deserialize_table_stat);
  ASSERT_THAT(t, ::td::testing::IsOk());
  EXPECT_TRUE(t->columns.empty());
  EXPECT_EQ(compact(serialize_table_stat, *t),
            R"({"schema":"s","name":"t","row_count":1,"total_bytes":2,"index_bytes":3,"has_primary_key":true,)"
            R"("columns":[],"full_scans":4,"index_lookups":5,"dead_rows":null,"last_vacuum":null,)"
            R"("last_analyze":null,"stats_updated":null,"rows_modified_since_stats":null})");

  // Expected by the row with the full array. That row has only fourteen values for fifteen
  // elements: is_partitioned comes last and takes its default when the array ends before it.
  const TableStat empty{.schema = "s", .name = "t", .has_primary_key = true};
  const ReadCase<TableStat> cases[] = {
      {"columns null", R"({"schema":"s","columns":null})", err("invalid type: null, expected a sequence at line 1 column 28")},
      {"array ends after has_primary_key", R"(["s","t",0,0,0,true])",
       err("invalid length 7, expected struct TableStat with 15 elements at line 1 column 20")},
      {"array ends after columns", R"(["s","t",0,0,0,true,[]])",
       err("invalid length 7, expected struct TableStat with 15 elements at line 1 column 23")},
      {"array ends after index_bytes", R"(["s","t",0,0,0])",
       err("invalid length 5, expected struct TableStat with 15 elements at line 1 column 15")},
      {"full array", R"(["s","t",0,0,0,true,[],0,0,null,null,null,null,null])", empty},
  };
  check_reads(cases, deserialize_table_stat);
}

// Booleans are not converted from other types, so both 0 and "true" are refused for `nullable`.
// The array form needs all four values.
TEST(TableJson, ColumnReads) {
  const TableColumn id{.name = "id", .data_type = "int", .nullable = false, .max_length = 4};
  const ReadCase<TableColumn> cases[] = {
      {"array form", R"(["id","int",false,4])", id},
      {"three values", R"(["id","int",false])", err("invalid length 3, expected struct TableColumn with 4 elements at line 1 column 18")},
      {"nullable as number", R"({"name":"id","data_type":"int","nullable":0})",
       err("invalid type: integer `0`, expected a boolean at line 1 column 43")},
      {"nullable as text", R"({"name":"id","data_type":"int","nullable":"true"})",
       err("invalid type: string \"true\", expected a boolean at line 1 column 48")},
  };
  check_reads(cases, deserialize_table_column);
}

// Unlike the columns of a table, `included` has no default. Its absence is reported at the closing
// brace in column 273, once the whole object has been read. A missing last_used is accepted and
// written back as null.
TEST(IndexJson, Reads) {
  const std::string_view without_included =
      R"({"schema":"s","table":"t","name":"i","columns":["a"],"definition":"","is_unique":false,"is_primary_key":false,)"
      R"("is_clustered":false,"is_disabled":false,"is_invalid":false,"is_partial":false,"size_bytes":0,"seeks":0,)"
      R"("scans":0,"lookups":0,"updates":0,"fragmentation_pct":12.5})";
  EXPECT_THAT(read_whole(without_included, deserialize_index_stat),
              HasError("missing field `included` at line 1 column 273"));

  std::string with_included(without_included);
  // The search text includes the quotes, so it finds the start of the key and the new member goes
  // in right before it.
  with_included.insert(with_included.find(R"("definition")"), R"("included":[],)");
  auto index = read_whole(with_included, deserialize_index_stat);
  ASSERT_THAT(index, ::td::testing::IsOk());
  EXPECT_EQ(index->fragmentation_pct, 12.5);
  // Matching up to the closing brace also shows that no partition key follows when none is set.
  EXPECT_NE(compact(serialize_index_stat, *index).find(R"("last_used":null,"fragmentation_pct":12.5})"), std::string::npos);
}

// The partition links came after snapshot files existed: files without them read as before and
// are written back byte for byte; only a set link is written.
TEST(IndexJson, PartitionLinksAreWrittenOnlyWhenSet) {
  // Lists its keys in the writer's order with the nulls spelled out. Both are needed for the
  // comparison below, because the writer's output must equal this text exactly.
  const std::string old_form =
      R"({"schema":"s","table":"t","name":"i","columns":["a"],"included":[],"definition":"","is_unique":false,)"
      R"("is_primary_key":false,"is_clustered":false,"is_disabled":false,"is_invalid":false,"is_partial":false,)"
      R"("size_bytes":0,"seeks":0,"scans":0,"lookups":0,"updates":0,"last_used":null,"fragmentation_pct":null})";
  auto index = read_whole(old_form, deserialize_index_stat);
  ASSERT_THAT(index, ::td::testing::IsOk());
  EXPECT_FALSE(index->is_partitioned);
  EXPECT_EQ(index->parent_index, std::nullopt);
  EXPECT_EQ(compact(serialize_index_stat, *index), old_form);

  std::string linked = old_form;
  // size() - 1 is the position of the closing brace, so the links become the last keys of the
  // object. The writer puts them there too; in another place they would still be read, but the
  // comparison with linked would fail.
  linked.insert(linked.size() - 1, R"(,"is_partitioned":true,"parent_index_schema":"s","parent_index":"p")");
  index = read_whole(linked, deserialize_index_stat);
  ASSERT_THAT(index, ::td::testing::IsOk());
  EXPECT_TRUE(index->is_partitioned);
  EXPECT_EQ(index->parent_index_schema, "s");
  EXPECT_EQ(index->parent_index, "p");
  EXPECT_EQ(compact(serialize_index_stat, *index), linked);

  // The array form of before still reads: the late members fill in at its end.
  const std::string array_form =
      R"(["s","t","i",["a"],[],"",false,false,false,false,false,false,0,0,0,0,0,null,null])";
  // This array has nineteen values and ends with last_used and fragmentation_pct. The link members
  // after them may be absent without an invalid length error.
  EXPECT_THAT(read_whole(array_form, deserialize_index_stat), ::td::testing::IsOk());

  const std::string table =
      R"({"schema":"s","name":"t","row_count":0,"total_bytes":0,"index_bytes":0,"has_primary_key":false,)"
      R"("columns":[],"full_scans":0,"index_lookups":0,"dead_rows":null,"last_vacuum":null,"last_analyze":null,)"
      R"("stats_updated":null,"rows_modified_since_stats":null})";
  auto t = read_whole(table, deserialize_table_stat);
  ASSERT_THAT(t, ::td::testing::IsOk());
  EXPECT_FALSE(t->is_partitioned);
  EXPECT_EQ(compact(serialize_table_stat, *t), table);
  // Only the flag changes between the two writes, so the extra key comes from it: false leaves
  // is_partitioned out, true adds it at the very end.
  t->is_partitioned = true;
  EXPECT_TRUE(compact(serialize_table_stat, *t).ends_with(R"("rows_modified_since_stats":null,"is_partitioned":true})"));
}

// An empty list and a missing one are different here: [] reads as a key with no columns, while
// leaving `columns` out is an error at the closing brace.
TEST(ForeignKeyJson, ColumnsAreRequired) {
  const ReadCase<ForeignKey> cases[] = {
      {"without columns", R"({"name":"f","schema":"s","table":"t","referenced_schema":"s","referenced_table":"u"})",
       err("missing field `columns` at line 1 column 84")},
      {"empty columns", R"({"name":"f","schema":"s","table":"t","columns":[],"referenced_schema":"s","referenced_table":"u"})",
       ForeignKey{.name = "f", .schema = "s", .table = "t", .referenced_schema = "s", .referenced_table = "u"}},
  };
  check_reads(cases, deserialize_foreign_key);
}

// The first input leaves out last_user_seek, which is written back as null, and its whole numbers
// 0 and 95 return as 0.0 and 95.0. In the second, 12.0 is refused right after the number, at
// column 111, so the keys missing behind it are never reported.
TEST(MissingIndexHintJson, Reads) {
  const MissingIndexHint hint{.schema = "s", .table = "t", .user_seeks = 12, .avg_user_impact = 95.0};
  const ReadCase<MissingIndexHint> cases[] = {
      {"nine keys",
       R"({"schema":"s","table":"t","equality_columns":[],"inequality_columns":[],"included_columns":[],)"
       R"("user_seeks":12,"user_scans":0,"avg_total_user_cost":0,"avg_user_impact":95})",
       hint},
      {"user_seeks with a fraction part",
       R"({"schema":"s","table":"t","equality_columns":[],"inequality_columns":[],"included_columns":[],"user_seeks":12.0})",
       err("invalid type: floating point `12.0`, expected i64 at line 1 column 111")},
  };
  check_reads(cases, deserialize_missing_index_hint);
  EXPECT_EQ(compact(serialize_missing_index_hint, hint),
            R"({"schema":"s","table":"t","equality_columns":[],"inequality_columns":[],"included_columns":[],)"
            R"("user_seeks":12,"user_scans":0,"avg_total_user_cost":0.0,"avg_user_impact":95.0,"last_user_seek":null})");
}

// In the array form the last value may be null but has to be there: three values are an invalid
// length, four with a null are read. The late members of TableStat and IndexStat differ, as their
// arrays may end before them.
TEST(WaitStatJson, Reads) {
  const ReadCase<WaitStat> cases[] = {
      {"three values", R"(["LCK_M_X",1.5,2])", err("invalid length 3, expected struct WaitStat with 4 elements at line 1 column 17")},
      {"four values, last null", R"(["LCK_M_X",1.5,2,null])", WaitStat{.wait_type = "LCK_M_X", .wait_time_ms = 1.5, .waiting_tasks = 2}},
      {"key in other case", R"({"Wait_type":"LCK_M_X","wait_time_ms":1.5,"waiting_tasks":2})",
       err("missing field `wait_type` at line 1 column 60")},
  };
  check_reads(cases, deserialize_wait_stat);
}

// One expected value serves both rows, so a null and a missing key must leave blocked_by in the
// same unset state.
TEST(SessionInfoJson, BlockedByNullIsNotBlocked) {
  const SessionInfo idle{.session_id = "54", .state = "idle in transaction", .duration_seconds = 250.0};
  const ReadCase<SessionInfo> cases[] = {
      {"null", R"({"session_id":"54","state":"idle in transaction","duration_seconds":250,"blocked_by":null})", idle},
      {"absent", R"({"session_id":"54","state":"idle in transaction","duration_seconds":250})", idle},
  };
  check_reads(cases, deserialize_session_info);
}

// The remedy is an optional last argument. Without it the note holds nullopt, which is written as
// null and not as empty text.
TEST(CollectionNotes, AddNoteAppendsInCallOrder) {
  Snapshot s;
  add_note(s, NoteSeverity::degraded, "wait statistics", "permission denied",
           "GRANT VIEW DATABASE STATE TO [your_login];");
  add_note(s, NoteSeverity::info, "wait statistics", "PostgreSQL keeps no wait history.");
  // The notes are indexed below, so a wrong count must end the test first.
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0], (CollectionNote{.severity = NoteSeverity::degraded,
                                        .subject = "wait statistics",
                                        .detail = "permission denied",
                                        .remedy = "GRANT VIEW DATABASE STATE TO [your_login];"}));
  EXPECT_EQ(s.notes[1].remedy, std::nullopt);
  EXPECT_EQ(compact(serialize_collection_note, s.notes[1]),
            R"({"severity":"info","subject":"wait statistics","detail":"PostgreSQL keeps no wait history.","remedy":null})");
  EXPECT_EQ(compact(serialize_collection_note, s.notes[0]),
            R"({"severity":"degraded","subject":"wait statistics","detail":"permission denied",)"
            R"("remedy":"GRANT VIEW DATABASE STATE TO [your_login];"})");
}

// The error for a bad severity passes through the note's reader unchanged, with its column counted
// in the whole input: 22, the end of "Degraded". Reading stops there, so the missing subject and
// detail are not mentioned.
TEST(CollectionNotes, Reads) {
  const CollectionNote note{.severity = NoteSeverity::info, .subject = "s", .detail = "d"};
  const ReadCase<CollectionNote> cases[] = {
      {"remedy absent", R"({"severity":"info","subject":"s","detail":"d"})", note},
      {"remedy null", R"(["info","s","d",null])", note},
      {"severity capitalised", R"({"severity":"Degraded"})",
       err("unknown variant `Degraded`, expected `info` or `degraded` at line 1 column 22")},
      {"three values", R"(["info","s","d"])", err("invalid length 3, expected struct CollectionNote with 4 elements at line 1 column 16")},
  };
  check_reads(cases, deserialize_collection_note);
}

// Drops the whitespace between tokens; strings are copied as they stand.
std::string minified(std::string_view text) {
  // Outside strings only spaces and line feeds are dropped. A tab or carriage return would be
  // copied and make the comparison with the compact form fail.
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\') {
        // Copies the escaped character together with its backslash, so that an escaped quote does
        // not end the string. Otherwise, in "a\" b" the string would seem to end after the
        // backslash and quote, and the space would be lost. A character must follow each
        // backslash, as valid JSON guarantees.
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

// The fixture has to list its keys in the writer's order and spell numbers and nulls as the writer
// does, so a change to what a record writes needs the same change there. finish is not called on
// the reader; other text after the snapshot would show up as a difference in the comparison.
TEST(SnapshotJson, CompactFormIsTheFileFormWithoutWhitespace) {
  const std::string canonical = ::td::testing::read_fixture("snapshot/canonical.json");
  json::Reader r(canonical);
  auto snapshot = deserialize_snapshot(r);
  ASSERT_THAT(snapshot, ::td::testing::IsOk());
  std::string out;
  serialize_snapshot(out, *snapshot);
  EXPECT_EQ(out, minified(canonical));
}

// These are the words that follow "expected" in the readers' type errors, as in "invalid type:
// null, expected struct ServerInfo". Changing one changes what a user reads there.
TEST(SnapshotJson, DescribeTexts) {
  EXPECT_EQ(describe_snapshot(), "struct Snapshot");
  EXPECT_EQ(describe_server_info(), "struct ServerInfo");
  EXPECT_EQ(describe_missing_index_hint(), "struct MissingIndexHint");
  EXPECT_EQ(describe_collection_note(), "struct CollectionNote");
}

}  // namespace
}  // namespace td
