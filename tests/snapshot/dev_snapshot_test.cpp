// tunedesk-dev snapshot, run as a separate process the way a person or a script would.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_EQ(r.out, ::td::testing::read_fixture("snapshot/canonical.json") + "\n");
}

TEST_F(DevSnapshot, PrintsTheLooseFixtureInFileForm) {
  const ToolRun r = run({std::string(TD_FIXTURES) + "/snapshot/loose.json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, ::td::testing::read_fixture("snapshot/canonical.json") + "\n");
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

// What a user may point it at by mistake: each is refused with one line and exit 1, before the
// tool reads from it, so neither a device without end nor a FIFO without writer can hang it.
TEST_F(DevSnapshot, ReportsAFileThatCannotBeRead) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {dir_ + "/absent.json", "read " + dir_ + "/absent.json: No such file or directory (os error 2)\n"},
      {dir_, "read " + dir_ + ": not a regular file\n"},
      {fifo, "read " + fifo + ": not a regular file\n"},
      {"/dev/zero", "read /dev/zero: not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolRun r = run({c.path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A memory limit cannot be set under AddressSanitizer, whose shadow memory alone exceeds any.
#if !defined(__SANITIZE_ADDRESS__)
// The file fits in memory, the text decoded from it does not: the tool says so and exits 1.
TEST_F(DevSnapshot, RunningOutOfMemoryIsAnErrorNotAnAbort) {
  const std::string path = dir_ + "/huge.json";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string chunk(1 << 20, 'x');
    std::fputs("{\"database\":\"", f);
    for (int i = 0; i < 100; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fputs("\"}", f);
    std::fclose(f);
  }
  const std::string err_path = dir_ + "/stderr";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    // Room for the tool and the file, not for a second copy of the file's text.
    const rlimit limit{.rlim_cur = 176u << 20, .rlim_max = 176u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
    char* argv[] = {const_cast<char*>(TD_DEV_TOOL), const_cast<char*>("snapshot"), const_cast<char*>(path.c_str()),
                    nullptr};
    ::execv(TD_DEV_TOOL, argv);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(::td::testing::read_file_bytes(err_path), "out of memory\n");
}
#endif

}  // namespace
}  // namespace td
