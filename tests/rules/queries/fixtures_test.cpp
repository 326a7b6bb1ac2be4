// The query rules on whole snapshot files, through the developer tool's analyse command.
// The findings of this family are compared, one compact JSON line each, with a golden
// file beside the snapshot; findings of other families are left to their own tests.
// TD_UPDATE_GOLDEN=1 rewrites the golden files (review the difference before keeping it).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "json/value.h"
#include "support/dev_tool.h"
#include "support/files.h"

namespace {

const std::set<std::string> kQueryRules = {"SLOW_QUERY",
                                            "HIGH_READ_AMPLIFICATION",
                                            "QUERY_SPILLS_TO_DISK",
                                            "MSSQL.PLAN_MISSING_INDEX",
                                            "MSSQL.IMPLICIT_CONVERSION",
                                            "NON_SARGABLE_PREDICATE",
                                            "LEADING_WILDCARD_LIKE",
                                            "SELECT_STAR",
                                            "MSSQL.NOLOCK_HINT"};

std::string fixture_path(const std::string& name) { return std::string(TD_FIXTURES) + "/rules/queries/" + name; }

td::testing::ToolRun analyse(const std::string& snapshot) {
  return td::testing::run_dev_tool({"analyse", fixture_path(snapshot), "--now", "2026-12-31T00:00:00Z"});
}

void expect_golden(const std::string& snapshot, const std::string& golden) {
  const td::testing::ToolRun out = analyse(snapshot);
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const auto result = td::json::parse_value(out.out);
  ASSERT_TRUE(result.has_value()) << result.error();
  const td::json::Value* findings = result->find("findings");
  ASSERT_NE(findings, nullptr);

  std::string lines;
  for (const td::json::Value& f : findings->items) {
    const td::json::Value* rule = f.find("rule_id");
    ASSERT_NE(rule, nullptr);
    if (!kQueryRules.contains(rule->text)) continue;
    td::json::write_value(lines, f);
    lines += '\n';
  }
  if (std::getenv("TD_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(fixture_path(golden), std::ios::binary) << lines;
    return;
  }
  EXPECT_EQ(lines, td::testing::read_file_bytes(fixture_path(golden)));
}

TEST(QueryFixtures, SqlServerWithPlans) { expect_golden("sql_server.snapshot.json", "sql_server.findings.jsonl"); }

TEST(QueryFixtures, Postgres) { expect_golden("postgres.snapshot.json", "postgres.findings.jsonl"); }

}  // namespace
