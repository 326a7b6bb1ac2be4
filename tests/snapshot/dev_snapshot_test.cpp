// tunedesk-dev snapshot, run as a separate process the way a person or a script would.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshot/fixture.h"
#include "support/dev_tool.h"

namespace td {
namespace {

using ::td::testing::ToolRun;

class DevSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/td-dev-snapshot-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static ToolRun run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"snapshot"};
    all.insert(all.end(), args.begin(), args.end());
    return ::td::testing::run_dev_tool(all);
  }

  std::string dir_;
};

TEST_F(DevSnapshot, PrintsTheCanonicalFixtureByteIdentical) {
  const ToolRun r = run({std::string(TD_FIXTURES) + "/snapshot/canonical.json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, ::td::testing::read_fixture("snapshot/canonical.json"));
}

TEST_F(DevSnapshot, PrintsTheLooseFixtureInFileForm) {
  const ToolRun r = run({std::string(TD_FIXTURES) + "/snapshot/loose.json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ::td::testing::read_fixture("snapshot/canonical.json"));
}

TEST_F(DevSnapshot, ReportsTheDecodeErrorOnStderr) {
  const std::string path = dir_ + "/bad.json";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("{\"schema_version\":1}\n", f);
  std::fclose(f);
  const ToolRun r = run({path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "this is not a snapshot file: missing field `collected_at` at line 1 column 20\n");
}

TEST_F(DevSnapshot, ReportsAFileThatCannotBeRead) {
  const ToolRun missing = run({dir_ + "/absent.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "read " + dir_ + "/absent.json: No such file or directory (os error 2)\n");

  const ToolRun directory = run({dir_});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_EQ(directory.err, "read " + dir_ + ": Is a directory (os error 21)\n");
}

}  // namespace
}  // namespace td
