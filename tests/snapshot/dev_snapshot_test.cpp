// tunedesk-dev snapshot, run as a separate process the way a person or a script would.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshot/fixture.h"

extern char** environ;

namespace td {
namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out{};
  std::string err{};
};

std::string slurp(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

class DevSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/td-dev-snapshot-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  ToolRun run(const std::vector<std::string>& args) {
    const std::string out_path = dir_ + "/stdout";
    const std::string err_path = dir_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{TD_DEV_TOOL, "snapshot"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun result;
    if (posix_spawn(&pid, TD_DEV_TOOL, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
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
