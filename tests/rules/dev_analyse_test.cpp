// tunedesk-dev analyse, run as a separate process on fixture snapshot files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/dev_tool.h"
#include "support/files.h"

namespace {

using ::td::testing::read_file_bytes;
using ::td::testing::ToolRun;

// Puts the subcommand in front and keeps the caller's order for the rest, which lets the tests
// place --now before or after the path.
ToolRun analyse(std::vector<std::string> args) {
  args.insert(args.begin(), "analyse");
  return ::td::testing::run_dev_tool(args);
}

// Gives one text of rule id and finding id per finding, in output order. Unparsable output is
// reported with ADD_FAILURE, as the ASSERT macros cannot be used in a function that returns a
// value; the empty list then fails the caller's comparison as well.
std::vector<std::string> ids_of(const std::string& result_json) {
  std::vector<std::string> ids;
  const auto v = td::json::parse_value(result_json);
  if (!v) {
    ADD_FAILURE() << v.error();
    return ids;
  }
  const auto* findings = v->find("findings");
  if (findings == nullptr) return ids;
  for (const auto& f : findings->items) ids.push_back(f.find("rule_id")->text + " " + f.find("id")->text);
  return ids;
}

const std::string kFixtures = std::string(TD_FIXTURES) + "/rules/";

TEST(DevAnalyse, SqlServerFixtureGivesItsIdsInOrder) {
  const ToolRun r = analyse({kFixtures + "config_sql.snapshot.json", "--now", "2026-03-02T00:00:00Z"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ids_of(r.out), (std::vector<std::string>{"MSSQL.AUTO_SHRINK_ON a62a9dfc275278fe",
                                                     "MSSQL.AUTO_UPDATE_STATS_OFF 2024d8463dd9a097",
                                                     "MSSQL.QUERY_STORE_OFF d2699ca97c3540b3",
                                                     "MSSQL.COST_THRESHOLD_DEFAULT f0dd740f4250c514"}));
  // The tool ends its output with one newline that the stored file lacks; apart from that every
  // byte must match.
  EXPECT_EQ(r.out, read_file_bytes(kFixtures + "config_sql.analysis.json") + "\n");
}

TEST(DevAnalyse, PostgresFixtureGivesItsIdsInOrder) {
  // The time is given with a +02:00 offset, so it is 22:00 UTC on the day before; such an offset
  // must be accepted as well as Z.
  const ToolRun r = analyse({"--now", "2026-03-02T00:00:00+02:00", kFixtures + "config_pg.snapshot.json"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ids_of(r.out), (std::vector<std::string>{"PG.NO_QUERY_STATISTICS 77afc90784f0c165",
                                                     "PG.RANDOM_PAGE_COST_DEFAULT ce2772d4466dc2eb",
                                                     "PG.EFFECTIVE_CACHE_SIZE_DEFAULT 13eada8883f0c24f",
                                                     "PG.NO_STATEMENT_TIMEOUT ef8fbd48b15f357a"}));
  EXPECT_NE(r.out.find(R"("summary":{"critical":0,"high":1,"medium":1,"low":2,"info":0}})"), std::string::npos);
  EXPECT_EQ(r.out, read_file_bytes(kFixtures + "config_pg.analysis.json") + "\n");
}

TEST(DevAnalyse, WithoutNowReadsTheClock) {
  const ToolRun r = analyse({kFixtures + "config_sql.snapshot.json"});
  EXPECT_EQ(r.exit_code, 0);
  // This is the file that the run with a fixed time has to match, so these findings must not
  // depend on the clock.
  EXPECT_EQ(r.out, read_file_bytes(kFixtures + "config_sql.analysis.json") + "\n");
}

TEST(DevAnalyse, FailuresGoToStandardErrorWithExitOne) {
  const std::filesystem::path dir = ::testing::TempDir();
  const auto garbage = dir / "not_a_snapshot.json";
  // The temporary stream closes at the end of this statement, so the tool finds the full text. [1]
  // is valid JSON but an array of one element, so it fails as a snapshot and not as JSON.
  std::ofstream(garbage, std::ios::binary) << "[1]";
  const auto missing = std::filesystem::absolute(dir / "no_such_file.json");
  // Clears a leftover from an earlier run; removing a path that does not exist is not an error.
  std::filesystem::remove(missing);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{missing.string()}, "read " + missing.string() + ": No such file or directory (os error 2)\n"},
      {{garbage.string()},
       "this is not a snapshot file: invalid length 1, expected struct Snapshot with 14 elements at line 1 column 3\n"},
      {{kFixtures + "config_sql.snapshot.json", "--now", "yesterday"},
       "parse --now yesterday: input contains invalid characters (expected an RFC 3339 time such as "
       "2026-12-31T00:00:00Z)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const ToolRun r = analyse(c.args);
    EXPECT_EQ(r.exit_code, 1);
    // Standard output stays empty on failure, so whoever reads it gets no partial result.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
