/*
 * Checks how findings and their parts are written as JSON and read back, down to the exact text
 * and error messages. compact writes a finding to a string, and read_text parses a string and
 * builds a finding from it, so the two together make a round trip. Records are accepted as an
 * object with named members or as an array in fixed member order, and most refusal cases are a
 * small valid object with one piece changed. The remaining tests cover the nested records, the
 * result summary, the enumeration writers and the reader that takes severity straight from text.
 */
#include "rules/finding_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/value.h"
#include "rules/text.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;

std::string compact(const Finding& f) {
  std::string out;
  serialize_finding(out, f);
  return out;
}

// Reading has two stages, text to json::Value and value to Finding, and a failure in either comes
// back through the same Result.
Result<Finding> read_text(std::string_view text) {
  const json::Value v = TRY(json::parse_value(text));
  return deserialize_finding_value(v);
}

// Covers what the writer has to treat specially: a quote, a backslash and a non-ASCII dash in the
// title, and a newline, a tab and a control character in the summary.
Finding full_finding() {
  Finding f = new_finding("PG.TABLE_BLOAT", "Table \"a\\b\" is bloated \u2014 42%");
  f.id = "0123456789abcdef-2";
  f.severity = Severity::critical;
  f.category = Category::query_design;
  f.confidence = Confidence::low;
  f.object = "public.orders";
  f.summary = "line one\nline two\ttab \x1f";
  f.explanation = "why";
  // The largest finite double, so the digits written must be enough to read back exactly the same
  // value without overflowing to infinity.
  f.weight = 1.7976931348623157e+308;
  add_evidence(f, "Statement", "SELECT *\n  FROM orders");
  add_evidence(f, "Table size", "1.0 GB");
  // rollback_sql is left unset and is expected as null in the output, not as an omitted member.
  Remediation r{.sql = "VACUUM FULL orders;", .risk = Risk::medium, .can_apply = true};
  add_caveat(r, "Takes an exclusive lock.");
  set_remediation(f, r);
  return f;
}

// The object form with every member, for tables that change one member.
constexpr std::string_view kMinimal =
    R"({"rule_id":"R","severity":"high","category":"schema","confidence":"high","title":"T",)"
    R"("summary":"","explanation":"","evidence":[],"weight":1)";

// kMinimal has no closing brace, which is added here. The extra text must therefore be empty or
// begin with a comma. Members left out of kMinimal, namely id, object and remediation, can be
// added this way without becoming duplicates.
std::string minimal_with(std::string_view extra) { return std::string(kMinimal) + std::string(extra) + "}"; }

// The defaults are part of the format: medium severity and confidence, the indexing category, null
// for the unset optionals, and a weight of 0.0 with its fraction.
TEST(FindingJson, FreshFindingWritesDefaults) {
  EXPECT_EQ(compact(new_finding("MSSQL.AUTO_SHRINK_ON", "Auto-shrink is on")),
            R"({"id":"","rule_id":"MSSQL.AUTO_SHRINK_ON","severity":"medium","category":"indexing",)"
            R"("confidence":"medium","title":"Auto-shrink is on","object":null,"summary":"","explanation":"",)"
            R"("evidence":[],"remediation":null,"weight":0.0})");
}

TEST(FindingJson, FullFindingWritesEveryMember) {
  EXPECT_EQ(compact(full_finding()),
            "{\"id\":\"0123456789abcdef-2\",\"rule_id\":\"PG.TABLE_BLOAT\",\"severity\":\"critical\","
            "\"category\":\"query_design\",\"confidence\":\"low\","
            "\"title\":\"Table \\\"a\\\\b\\\" is bloated \u2014 42%\",\"object\":\"public.orders\","
            "\"summary\":\"line one\\nline two\\ttab \\u001f\",\"explanation\":\"why\","
            "\"evidence\":[{\"label\":\"Statement\",\"value\":\"SELECT *\\n  FROM orders\"},"
            "{\"label\":\"Table size\",\"value\":\"1.0 GB\"}],"
            "\"remediation\":{\"sql\":\"VACUUM FULL orders;\",\"rollback_sql\":null,\"risk\":\"medium\","
            "\"can_apply\":true,\"caveats\":[\"Takes an exclusive lock.\"]},"
            "\"weight\":1.7976931348623157e+308}");
}

TEST(FindingJson, RoundTripsThroughTheObjectAndArrayForms) {
  Finding no_object_no_fix = new_finding("R", "T");
  // 0.1 has no exact binary form, so equality after the round trip depends on the number being
  // written with enough digits.
  no_object_no_fix.weight = 0.1;
  Finding rollback = full_finding();
  rollback.remediation->rollback_sql = "SELECT 1;";
  // The negative double closest to zero. A writer or reader that rounds such tiny values away
  // would return 0 and fail the comparison.
  rollback.weight = -5e-324;
  for (const Finding& f : {full_finding(), no_object_no_fix, rollback}) {
    SCOPED_TRACE(f.title);
    EXPECT_THAT(read_text(compact(f)), HasValue(f));
  }
  // The array form is positional, in the same order as the object members, with all twelve present
  // and null for an unset object. Evidence and remediation are arrays here too, and risk uses the
  // one-key object form, so forms can be mixed at different depths.
  const std::string as_array =
      R"(["x","R","low","schema","high","T",null,"s","e",[["Statement","SELECT 1"]],)"
      R"(["DROP t;",null,{"high":null},false,["c"]],2.5])";
  const json::Value v = json::parse_value(as_array).value();
  Finding expected = new_finding("R", "T");
  expected.id = "x";
  expected.severity = Severity::low;
  expected.category = Category::schema;
  expected.confidence = Confidence::high;
  expected.summary = "s";
  expected.explanation = "e";
  expected.evidence = {{"Statement", "SELECT 1"}};
  expected.remediation = Remediation{.sql = "DROP t;", .risk = Risk::high, .can_apply = false, .caveats = {"c"}};
  expected.weight = 2.5;
  // The value reader accepts either form and the seq reader takes the array form alone; for an
  // array they must agree.
  EXPECT_THAT(deserialize_finding_value(v), HasValue(expected));
  EXPECT_THAT(deserialize_finding_seq(v), HasValue(expected));
}

// Different spellings of one finding must all produce base. Absent and null mean the same for
// object and remediation, and an absent id reads as an empty string.
TEST(FindingJson, ObjectFormLeniencies) {
  Finding base = new_finding("R", "T");
  base.severity = Severity::high;
  base.category = Category::schema;
  base.confidence = Confidence::high;
  base.weight = 1.0;
  struct Case {
    std::string name;
    std::string text;
  };
  // An offset found in kMinimal is valid in the built string because kMinimal is its prefix. The
  // first "high" belongs to severity, and 6 is its length with the quotes. Unknown members are
  // skipped whatever they contain, including nested arrays and objects.
  const Case cases[] = {
      {"no id, object or remediation", minimal_with("")},
      {"null object and remediation", minimal_with(R"(,"object":null,"remediation":null)")},
      {"one-key enumeration form", minimal_with("").replace(kMinimal.find(R"("high")"), 6, R"({"high":null})")},
      {"unknown keys skipped", minimal_with(R"(,"extra":[1,{"a":[]}],"more":{"x":null})")},
      {"keys in another order",
       R"({"weight":1,"evidence":[],"explanation":"","summary":"","title":"T","confidence":"high",)"
       R"("category":"schema","severity":"high","rule_id":"R","id":""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(read_text(c.text), HasValue(base));
  }
}

TEST(FindingJson, IntegerWeightReadsAsFloatAndWritesBackWithFraction) {
  // 10 is the length of "weight":1 with its quotes, so the replacement covers the whole member and
  // leaves the closing brace in place.
  const auto f = read_text(minimal_with("").replace(kMinimal.find(R"("weight":1)"), 10, R"("weight":5)"));
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(f->weight, 5.0);
  // The weight is held as a double, so an integer 5 in the input comes back out as 5.0.
  EXPECT_THAT(compact(*f), ::testing::EndsWith(R"("weight":5.0})"));
}

// JSON has no infinity, so the writer puts null, and the reader insists on a number. A finding
// with such a weight can be written but does not survive a round trip.
TEST(FindingJson, NonFiniteWeightIsWrittenNullAndRefusedOnReturn) {
  Finding f = new_finding("R", "T");
  f.weight = std::numeric_limits<double>::infinity();
  const std::string text = compact(f);
  EXPECT_THAT(text, ::testing::EndsWith(R"("weight":null})"));
  EXPECT_THAT(read_text(text), HasError("invalid type: null, expected f64"));
}

TEST(FindingJson, RefusesMalformedFindings) {
  // The error can be a view because each one is a string literal; text has to own its characters
  // since many are built at run time.
  struct Case {
    std::string name;
    std::string text;
    std::string_view error;
  };
  const std::string ok = minimal_with("");
  // Changes the first match in a fresh copy of the valid text, leaving ok as it was. The searched
  // text must occur in it, because std::string::replace throws when given npos. "high" occurs
  // twice, so cases that change it include the member name.
  const auto replace = [&](std::string_view what, std::string_view with) {
    std::string s = ok;
    s.replace(s.find(what), what.size(), with);
    return s;
  };
  // Several cases fix which fault is reported first. With only weight and title given, rule_id is
  // named, as the first required member in order. A repeated object is refused even when its first
  // value was null. Array elements are read before surplus ones are counted: thirteen elements
  // with null as the twelfth complain about the null, while thirteen good ones complain about the
  // length. Enumeration words must match exactly, including case and spaces.
  const Case cases[] = {
      {"string", R"("finding")", "invalid type: string \"finding\", expected struct Finding"},
      {"null", "null", "invalid type: null, expected struct Finding"},
      {"number", "1.5", "invalid type: floating point `1.5`, expected struct Finding"},
      {"id null", minimal_with(R"(,"id":null)"), "invalid type: null, expected a string"},
      {"no weight", replace(R"(,"weight":1)", ""), "missing field `weight`"},
      {"first missing in field order", R"({"weight":1,"title":"T"})", "missing field `rule_id`"},
      {"title twice", minimal_with(R"(,"title":"U")"), "duplicate field `title`"},
      {"object twice", minimal_with(R"(,"object":null,"object":"a")"), "duplicate field `object`"},
      {"severity in capitals", replace(R"("severity":"high")", R"("severity":"High")"),
       "unknown variant `High`, expected one of `critical`, `high`, `medium`, `low`, `info`"},
      {"category unknown", replace(R"("schema")", R"("Schema")"),
       "unknown variant `Schema`, expected one of `indexing`, `query_design`, `maintenance`, `configuration`, "
       "`schema`, `concurrency`"},
      {"confidence padded", replace(R"("confidence":"high")", R"("confidence":" high")"),
       "unknown variant ` high`, expected one of `high`, `medium`, `low`"},
      {"one-key form with a value", replace(R"("severity":"high")", R"("severity":{"high":1})"),
       "invalid type: integer `1`, expected unit"},
      {"one-key form empty", replace(R"("severity":"high")", R"("severity":{})"),
       "invalid value: map, expected map with a single key"},
      {"one-key form with two keys", replace(R"("severity":"high")", R"("severity":{"high":null,"low":null})"),
       "invalid value: map, expected map with a single key"},
      {"severity number", replace(R"("severity":"high")", R"("severity":3)"),
       "invalid type: integer `3`, expected string or map"},
      {"title number", replace(R"("title":"T")", R"("title":7)"), "invalid type: integer `7`, expected a string"},
      {"weight string", replace(R"("weight":1)", R"("weight":"1")"), "invalid type: string \"1\", expected f64"},
      {"evidence object", replace(R"("evidence":[])", R"("evidence":{})"), "invalid type: map, expected a sequence"},
      {"evidence without value", replace(R"("evidence":[])", R"("evidence":[{"label":"a"}])"),
       "missing field `value`"},
      {"evidence label twice", replace(R"("evidence":[])", R"("evidence":[{"label":"a","value":"b","label":"c"}])"),
       "duplicate field `label`"},
      {"evidence short array", replace(R"("evidence":[])", R"("evidence":[["a"]])"),
       "invalid length 1, expected struct Evidence with 2 elements"},
      {"evidence long array", replace(R"("evidence":[])", R"("evidence":[["a","b","c"]])"),
       "invalid length 3, expected fewer elements in array"},
      {"evidence string", replace(R"("evidence":[])", R"("evidence":["a"])"),
       "invalid type: string \"a\", expected struct Evidence"},
      {"remediation number", minimal_with(R"(,"remediation":5)"), "invalid type: integer `5`, expected struct Remediation"},
      {"remediation without caveats", minimal_with(R"(,"remediation":{"sql":"","risk":"low","can_apply":true})"),
       "missing field `caveats`"},
      {"remediation can_apply string",
       minimal_with(R"(,"remediation":{"sql":"","risk":"low","can_apply":"yes","caveats":[]})"),
       "invalid type: string \"yes\", expected a boolean"},
      {"remediation caveat number",
       minimal_with(R"(,"remediation":{"sql":"","risk":"low","can_apply":true,"caveats":[1]})"),
       "invalid type: integer `1`, expected a string"},
      {"remediation risk unknown",
       minimal_with(R"(,"remediation":{"sql":"","risk":"none","can_apply":true,"caveats":[]})"),
       "unknown variant `none`, expected one of `low`, `medium`, `high`"},
      {"remediation short array", minimal_with(R"(,"remediation":["",null,"low",true])"),
       "invalid length 4, expected struct Remediation with 5 elements"},
      {"remediation long array", minimal_with(R"(,"remediation":["",null,"low",true,[],1])"),
       "invalid length 6, expected fewer elements in array"},
      {"short array", R"(["","R","low","schema","high","T",null,"s","e",[],null])",
       "invalid length 11, expected struct Finding with 12 elements"},
      {"empty array", "[]", "invalid length 0, expected struct Finding with 12 elements"},
      {"long array", R"(["","R","low","schema","high","T",null,"s","e",[],null,1,2])",
       "invalid length 13, expected fewer elements in array"},
      {"array element fault before its length", R"(["","R","low","schema","high","T",null,"s","e",[],null,null,2])",
       "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(read_text(c.text), HasError(std::string(c.error)));
  }
}

// The value readers take objects and arrays, the seq readers arrays only, and the refusal names
// the record that was expected.
TEST(FindingJson, NestedRecordReadersTakeBothForms) {
  const auto parse = [](std::string_view t) { return json::parse_value(t).value(); };
  // Members are matched by name, so their order does not matter and the unknown x is ignored.
  EXPECT_THAT(deserialize_evidence_value(parse(R"({"value":"b","label":"a","x":1})")), HasValue(Evidence{"a", "b"}));
  EXPECT_THAT(deserialize_evidence_seq(parse(R"(["a","b"])")), HasValue(Evidence{"a", "b"}));
  EXPECT_THAT(deserialize_evidence_seq(parse(R"({"label":"a","value":"b"})")),
              HasError("invalid type: map, expected struct Evidence"));
  // Only sql is set in the expected value, so this also pins the remediation defaults: low risk,
  // not applicable, no rollback and no caveats.
  EXPECT_THAT(deserialize_remediation_value(parse(R"({"sql":"S","risk":{"low":null},"can_apply":false,"caveats":[]})")),
              HasValue(Remediation{.sql = "S"}));
  EXPECT_THAT(deserialize_remediation_seq(parse(R"(["S","R","high",true,["c"]])")),
              HasValue(Remediation{.sql = "S", .rollback_sql = "R", .risk = Risk::high, .can_apply = true,
                                   .caveats = {"c"}}));
  EXPECT_THAT(deserialize_finding_seq(parse("{}")), HasError("invalid type: map, expected struct Finding"));
}

TEST(FindingJson, AnalysisResultAndEnumerationWriters) {
  std::string empty;
  // An empty result still writes the findings array and all five counters, so a consumer finds
  // every member present.
  serialize_analysis_result(empty, AnalysisResult{});
  EXPECT_EQ(empty, R"({"findings":[],"summary":{"critical":0,"high":0,"medium":0,"low":0,"info":0}})");

  std::string summary;
  // Five different counts, so two counters swapped in the writer would show up.
  serialize_analysis_summary(summary, AnalysisSummary{.critical = 1, .high = 2, .medium = 3, .low = 4, .info = 5});
  EXPECT_EQ(summary, R"({"critical":1,"high":2,"medium":3,"low":4,"info":5})");

  // The writers append to the string and add no separators, which is why four calls give four
  // quoted words run together. Commas are up to the caller.
  std::string words;
  serialize_severity(words, Severity::info);
  serialize_category(words, Category::query_design);
  serialize_confidence(words, Confidence::low);
  serialize_risk(words, Risk::medium);
  EXPECT_EQ(words, R"("info""query_design""low""medium")");

  std::string pretty;
  // The writer fills pretty as it goes, so the calls must follow the JSON structure: open the
  // object, write the key, write its value, close. The text is complete after end_object.
  json::PrettyWriter w(pretty);
  w.begin_object();
  w.key("severity");
  serialize_severity_pretty(w, Severity::critical);
  w.end_object();
  EXPECT_EQ(pretty, "{\n  \"severity\": \"critical\"\n}");
}

TEST(FindingJson, SeverityFromIssueFileText) {
  struct Case {
    std::string_view text;
    Result<Severity> expected;
  };
  // This reader starts from text, so its messages carry a position, unlike those of the value
  // readers. Columns count from 1: the quoted "High" ends at column 6, and the 1 in {"low":1} is
  // the eighth character. Empty input gives column 0. White space around and inside the value is
  // accepted.
  const Case cases[] = {
      {R"("info")", Severity::info},
      {" \t\r\n{\"info\" : null } \n", Severity::info},
      {R"("critical")", Severity::critical},
      {R"("High")",
       fail("unknown variant `High`, expected one of `critical`, `high`, `medium`, `low`, `info` at line 1 column 6")},
      {R"({"low":1})", fail("invalid type: integer `1`, expected unit at line 1 column 8")},
      {"", fail("EOF while parsing a value at line 1 column 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares whole results, so one check serves both the accepted words and the refusals.
    EXPECT_EQ(deserialize_severity(c.text), c.expected);
  }
}

}  // namespace
}  // namespace td
