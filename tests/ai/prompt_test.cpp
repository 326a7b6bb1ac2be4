/*
 * Checks the exact text of the prompt built from a finding, and the rule that replaces SQL in its
 * evidence when SQL may not be sent. A small builder varies the object, the evidence and the fix
 * of one fixed finding, and the golden cases compare the whole prompt with a written-out text that
 * ends in the shared closing paragraph. The last test covers the evidence list by itself, where
 * labels are kept, while the prompt prints "Statement" in place of a withheld label. Nothing here
 * needs a keychain, a server or a file.
 */
#include "ai/prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace td {
namespace {

// The leading line feed belongs to the closing text and makes the blank line before it, so the
// expected prompts below end their last block with a single \n.
const std::string kClosing =
    "\nExplain what is happening here to the developer who owns this database, and say what you would do about it. "
    "If the suggested fix looks wrong for this case, say so and say why.";

// The severity, weight, id, explanation, rollback and caveats are filled in although no expected
// prompt contains them; if one slipped into the output, the comparison would fail.
Finding finding(std::optional<std::string> object, std::vector<Evidence> evidence,
                std::optional<std::string> fix_sql) {
  Finding f{.id = "0123456789abcdef",
            .rule_id = "query.top_time",
            .severity = Severity::high,
            .title = "One statement takes most of the time",
            .object = std::move(object),
            .summary = "It ran 120 times.",
            .explanation = "Never sent.",
            .evidence = std::move(evidence),
            .weight = 3.5};
  // Tests for presence, not for content: an empty string still creates a remediation, which the
  // "empty fix" case relies on.
  if (fix_sql) {
    f.remediation = Remediation{.sql = *fix_sql, .rollback_sql = "DROP INDEX never_sent;", .caveats = {"never sent"}};
  }
  return f;
}

// The value spans three lines to show that line feeds pass through as they are: only the first
// line gets the "- Statement: " prefix.
const Evidence kStatement{"Statement", "SELECT *\nFROM orders\nWHERE customer_id = $1"};
const Evidence kCalls{"Calls", "120"};

TEST(BuildPrompt, Goldens) {
  struct Case {
    const char* name;
    Finding finding;
    Engine engine;
    bool include_sql;
    std::string expected;
  };
  // Withholding goes by the label alone: "slow QUERY count" loses its harmless 7, while "State"
  // keeps "idle" because it holds neither whole word.
  const Case cases[] = {
      {"bare PostgreSQL finding", finding(std::nullopt, {}, std::nullopt), Engine::postgres, false,
       "Engine: PostgreSQL\nRule: query.top_time\nFinding: One statement takes most of the time\n"
       "Summary: It ran 120 times.\n\nMeasurements:\n" + kClosing},
      {"SQL Server, statement withheld", finding("dbo.orders", {kStatement, kCalls}, "CREATE INDEX ix ON dbo.orders (customer_id);"),
       Engine::sql_server, false,
       "Engine: SQL Server\nRule: query.top_time\nFinding: One statement takes most of the time\nObject: dbo.orders\n"
       "Summary: It ran 120 times.\n\nMeasurements:\n- Statement: (withheld)\n- Calls: 120\n"
       "\nThe tool's suggested fix:\nCREATE INDEX ix ON dbo.orders (customer_id);\n" + kClosing},
      {"statement sent when allowed", finding(std::nullopt, {kStatement, kCalls}, std::nullopt), Engine::postgres, true,
       "Engine: PostgreSQL\nRule: query.top_time\nFinding: One statement takes most of the time\n"
       "Summary: It ran 120 times.\n\nMeasurements:\n- Statement: SELECT *\nFROM orders\nWHERE customer_id = $1\n"
       "- Calls: 120\n" + kClosing},
      {"query labels read as a statement, the words matched in any case",
       finding(std::nullopt,
               {{"Query 2 touching this table", "SELECT 1"},
                {"Blocked statement", "UPDATE t SET a = 1"},
                {"sTaTeMeNt text", "SELECT 2"},
                {"slow QUERY count", "7"},
                {"State", "idle"}},
               std::nullopt),
       Engine::postgres, false,
       "Engine: PostgreSQL\nRule: query.top_time\nFinding: One statement takes most of the time\n"
       "Summary: It ran 120 times.\n\nMeasurements:\n- Statement: (withheld)\n- Statement: (withheld)\n"
       "- Statement: (withheld)\n- Statement: (withheld)\n- State: idle\n" + kClosing},
      {"empty fix keeps its block", finding(std::nullopt, {}, ""), Engine::sql_server, false,
       "Engine: SQL Server\nRule: query.top_time\nFinding: One statement takes most of the time\n"
       "Summary: It ran 120 times.\n\nMeasurements:\n\nThe tool's suggested fix:\n\n" + kClosing},
  };
  ASSERT_EQ(kClosing.size(), 176u);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(build_prompt(t.finding, t.engine, t.include_sql), t.expected);
  }
}

TEST(WithholdSqlEvidence, KeepsLabelsAndOrderAndReplacesOnlyWithheldValues) {
  // "Quer" is one letter short of a match and keeps its value, and "query" shows that the bare
  // word is enough.
  const std::vector<Evidence> evidence{kStatement,
                                       {"Query 1 touching this table", "SELECT 1"},
                                       {"Affected statement 2", "UPDATE t SET a = 1"},
                                       {"query", "q"},
                                       {"Quer", "q"},
                                       kCalls};
  EXPECT_EQ(withhold_sql_evidence(evidence, false),
            (std::vector<Evidence>{{"Statement", "(withheld)"},
                                   {"Query 1 touching this table", "(withheld)"},
                                   {"Affected statement 2", "(withheld)"},
                                   {"query", "(withheld)"},
                                   {"Quer", "q"},
                                   kCalls}));
  // With SQL allowed the list comes back unchanged, the matching labels included.
  EXPECT_EQ(withhold_sql_evidence(evidence, true), evidence);
  EXPECT_TRUE(withhold_sql_evidence({}, false).empty());
}

}  // namespace
}  // namespace td
