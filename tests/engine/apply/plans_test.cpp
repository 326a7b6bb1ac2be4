// The plan request's steps on a scripted SQL Server session, and the JSON compaction.
#include "engine/plans.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;
using ::testing::ElementsAre;

constexpr const char* kOn = "SET SHOWPLAN_XML ON";
constexpr const char* kOff = "SET SHOWPLAN_XML OFF";
constexpr const char* kStatement = "SELECT * FROM dbo.Orders WHERE CustomerId = 42";

// Wraps a value the way a plan arrives, as the single column of a row, so tests can vary the
// value's type alone.
SqlServerRow plan_row(SqlServerValue v) {
  return SqlServerRow{.columns = {{.name = "Microsoft SQL Server 2005 XML Showplan", .value = std::move(v)}}};
}

// Plays the server for explain_sql_server. Both hooks write to the one `sent` list, so it shows
// the order of steps across them, and the object must outlive the session it hands out.
struct ScriptedPlan {
  std::vector<std::string> sent{};
  // Maps the exact SQL of a batch to its error message; a batch that is not listed succeeds.
  std::map<std::string, std::string> batch_failures{};
  // Unless a test sets it, the query succeeds with no rows.
  Result<std::vector<SqlServerRow>> answer = std::vector<SqlServerRow>{};

  SqlServerPlanSession session() {
    return SqlServerPlanSession{.batch = [this](std::string_view sql) -> Status {
                                  sent.emplace_back(sql);
                                  if (auto it = batch_failures.find(std::string(sql)); it != batch_failures.end())
                                    return fail(it->second);
                                  return {};
                                },
                                .query = [this](std::string_view sql) {
                                  sent.emplace_back(sql);
                                  return answer;
                                }};
  }
};

TEST(ExplainSqlServer, AnswersTheFirstRowsXmlBetweenOnAndOff) {
  ScriptedPlan s;
  // The second row is there to show that the first alone is used and that rows are not joined.
  s.answer = std::vector<SqlServerRow>{plan_row(SqlXml{.text = "<ShowPlanXML a=\"1\"/>"}),
                                       plan_row(SqlXml{.text = "<second/>"})};
  EXPECT_THAT(explain_sql_server(s.session(), kStatement), HasValue(std::string("<ShowPlanXML a=\"1\"/>")));
  EXPECT_THAT(s.sent, ElementsAre(kOn, kStatement, kOff));

  // Plan text is also accepted from a character column. `sent` still holds the steps of the first
  // call, so only the answer is checked here.
  s.answer = std::vector<SqlServerRow>{plan_row(SqlChars{.text = "<ShowPlanXML/>"})};
  EXPECT_THAT(explain_sql_server(s.session(), kStatement), HasValue(std::string("<ShowPlanXML/>")));
}

TEST(ExplainSqlServer, SessionWithoutBothStepsSendsNothing) {
  // Each step is missing in turn. With no query step the batch step could still send the ON
  // switch, so the empty `sent` shows that both are checked first.
  for (const bool keep_batch : {false, true}) {
    SCOPED_TRACE(keep_batch ? "no query step" : "no batch step");
    ScriptedPlan s;
    SqlServerPlanSession session = s.session();
    if (keep_batch) {
      session.query = nullptr;
    } else {
      session.batch = nullptr;
    }
    EXPECT_THAT(explain_sql_server(session, kStatement),
                HasError("could not enter showplan mode: the connection to the server is closed"));
    EXPECT_THAT(s.sent, ::testing::IsEmpty());
  }
}

// The mode was never entered, so neither the statement nor the OFF switch may follow.
TEST(ExplainSqlServer, ShowplanThatCannotBeEnteredSendsNothingElse) {
  ScriptedPlan s{.batch_failures = {{kOn, "permission denied"}}};
  EXPECT_THAT(explain_sql_server(s.session(), kStatement), HasError("could not enter showplan mode: permission denied"));
  EXPECT_THAT(s.sent, ElementsAre(kOn));
}

// While showplan is on, the server answers with plans and does not run statements, so OFF has to
// be sent after a failed statement too.
TEST(ExplainSqlServer, CompileErrorStillTurnsShowplanOff) {
  ScriptedPlan s;
  s.answer = fail("Incorrect syntax near 'FORM'.");
  EXPECT_THAT(explain_sql_server(s.session(), kStatement),
              HasError("the statement would not compile: Incorrect syntax near 'FORM'."));
  EXPECT_THAT(s.sent, ElementsAre(kOn, kStatement, kOff));
}

TEST(ExplainSqlServer, FailureToTurnShowplanOffWinsOverEitherOutcome) {
  const std::string expected =
      "the plan was requested but the session could not be returned to normal (Read from the server failed); "
      "reconnect before scanning again";
  // The plan is given up, and so is the compile error: a session stuck in showplan mode matters
  // more to the caller than either.
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled);
    ScriptedPlan s{.batch_failures = {{kOff, "Read from the server failed"}}};
    if (compiled) {
      s.answer = std::vector<SqlServerRow>{plan_row(SqlXml{.text = "<ShowPlanXML/>"})};
    } else {
      s.answer = fail("Invalid object name 'dbo.Nope'.");
    }
    EXPECT_THAT(explain_sql_server(s.session(), kStatement), HasError(expected));
    EXPECT_THAT(s.sent, ElementsAre(kOn, kStatement, kOff));
  }
}

TEST(ExplainSqlServer, NoRowOrNoTextIsNoPlan) {
  // Covers an empty answer, a NULL, a value that is not text and a row without columns. The last
  // would go wrong if the first column were read without checking that it exists.
  const Result<std::vector<SqlServerRow>> answers[] = {
      std::vector<SqlServerRow>{},
      std::vector<SqlServerRow>{plan_row(SqlNull{})},
      std::vector<SqlServerRow>{plan_row(std::int32_t{5})},
      std::vector<SqlServerRow>{SqlServerRow{}},
  };
  for (const auto& answer : answers) {
    ScriptedPlan s;
    s.answer = answer;
    EXPECT_THAT(explain_sql_server(s.session(), kStatement), HasError("SQL Server returned no plan for that statement."));
  }
}

TEST(CompactJsonText, RemovesWhiteSpaceOnlyBetweenTokens) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The second case is the delicate one: the escaped quote must not end its string, or the space
  // after it would be lost, while the quote after the escaped backslash must end it. The number
  // 1e+3 stays as written, since the text is copied and not parsed and printed again.
  const Case cases[] = {
      {"[\n  {\n    \"Plan\": {\n      \"Node Type\": \"Result\",\n      \"Total Cost\": 0.01\n    }\n  }\n]",
       "[{\"Plan\":{\"Node Type\":\"Result\",\"Total Cost\":0.01}}]"},
      {"{\"Output\": [\"'a \\\" b'::text\", \"x\\\\\"], \"n\": 1e+3}",
       "{\"Output\":[\"'a \\\" b'::text\",\"x\\\\\"],\"n\":1e+3}"},
      {"\t{ \"a\" :\r\n true }", "{\"a\":true}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(compact_json_text(c.in), c.out);
  }
}

}  // namespace
}  // namespace td
