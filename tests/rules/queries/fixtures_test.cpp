// The query rules on whole snapshot files, through the developer tool's analyse command.
// The findings of this family are compared, one compact JSON line each, with a golden
// file beside the snapshot; findings of other families are left to their own tests.
// TD_UPDATE_GOLDEN=1 rewrites the golden files (review the difference before keeping it).

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "json/value.h"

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

struct Output {
  int status = -1;
  std::string stdout_text{};
};

Output analyse(const std::string& snapshot) {
  const std::string command = std::string("'") + TD_DEV_TOOL + "' analyse '" + fixture_path(snapshot) +
                              "' --now 2026-12-31T00:00:00Z";
  Output out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.stdout_text.append(buffer, n);
  const int raw = pclose(pipe);
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void expect_golden(const std::string& snapshot, const std::string& golden) {
  const Output out = analyse(snapshot);
  ASSERT_EQ(out.status, 0) << out.stdout_text;
  const auto result = td::json::parse_value(out.stdout_text);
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
  EXPECT_EQ(lines, read_file(fixture_path(golden)));
}

TEST(QueryFixtures, SqlServerWithPlans) { expect_golden("sql_server.snapshot.json", "sql_server.findings.jsonl"); }

TEST(QueryFixtures, Postgres) { expect_golden("postgres.snapshot.json", "postgres.findings.jsonl"); }

}  // namespace
