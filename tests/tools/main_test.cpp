// tunedesk-dev's help, its exit codes and the form of its output, run as a person would run it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/dev_tool.h"

namespace {

using ::td::testing::run_dev_tool;
using ::td::testing::ToolRun;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kSnapshot = std::string(TD_FIXTURES) + "/snapshot/canonical.json";
const std::string kAnalyseUsage = "usage: tunedesk-dev analyse FILE [--now RFC3339]\n";

// Help goes where the person asked for it; a wrong invocation is a failure of its own kind.
TEST(DevToolInvocation, HelpAndWrongInvocationsGiveTheirStreamAndExitCode) {
  enum class Stream { out, err };
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    Stream stream;     // where the text goes; the other stream stays empty
    std::string head;  // what the text starts with
    bool whole = false;  // the text is the head and nothing more
  };
  const std::string help = "usage: tunedesk-dev SUB-COMMAND [ARGUMENTS]\n";
  const Case cases[] = {
      {{"--help"}, 0, Stream::out, help},
      {{"-h"}, 0, Stream::out, help},
      {{"help"}, 0, Stream::out, help},
      {{"analyse", "--help"}, 0, Stream::out, kAnalyseUsage},
      {{"analyse", kSnapshot, "-h"}, 0, Stream::out, kAnalyseUsage},
      {{"help", "analyse"}, 0, Stream::out, kAnalyseUsage},
      {{"collect", "--help"}, 0, Stream::out, "usage: tunedesk-dev collect PROFILE.json\n"},
      {{}, 2, Stream::err, help},
      {{"frobnicate"}, 2, Stream::err, "tunedesk-dev: no sub-command named \"frobnicate\"\n\n" + help},
      {{"help", "frobnicate"}, 2, Stream::err, help},
      {{"analyse"}, 2, Stream::err, kAnalyseUsage, true},
      {{"analyse", "a.json", "b.json"}, 2, Stream::err, kAnalyseUsage, true},
      {{"analyse", kSnapshot, "--now"}, 2, Stream::err, kAnalyseUsage, true},
      {{"analyse", kSnapshot, "--now", "2026-01-01T00:00:00Z", "--now", "2026-01-01T00:00:00Z"},
       2,
       Stream::err,
       kAnalyseUsage,
       true},
      {{"snapshot"}, 2, Stream::err, "usage: tunedesk-dev snapshot FILE\n", true},
      {{"collect", "a.json", "b.json"}, 2, Stream::err, "usage: tunedesk-dev collect PROFILE.json\n", true},
      {{"commands", "extra"}, 2, Stream::err, "usage: tunedesk-dev commands\n", true},
      {{"commands", "--help"}, 0, Stream::out, "usage: tunedesk-dev commands\n"},
  };
  for (const auto& c : cases) {
    std::string line = "tunedesk-dev";
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const ToolRun r = run_dev_tool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    const std::string& text = c.stream == Stream::out ? r.out : r.err;
    EXPECT_EQ(c.stream == Stream::out ? r.err : r.out, "");
    if (c.whole) {
      EXPECT_EQ(text, c.head);
      continue;
    }
    EXPECT_THAT(text, StartsWith(c.head));
    EXPECT_TRUE(text.ends_with('\n')) << text;
  }
}

TEST(DevToolInvocation, HelpListsEverySubCommandAndTheExitCodes) {
  const ToolRun help = run_dev_tool({"--help"});
  for (const char* row : {"\n  snapshot FILE ", "\n  analyse FILE [--now RFC3339] ", "\n  collect PROFILE.json ",
                          "\n  commands "}) {
    EXPECT_THAT(help.out, HasSubstr(row));
  }
  EXPECT_THAT(help.out, HasSubstr("\nexit codes:\n"
                                   "  0  done; the answer on standard output\n"
                                   "  1  the sub-command failed; its error on standard error\n"
                                   "  2  wrong invocation; the usage on standard error\n"));
  EXPECT_EQ(run_dev_tool({}).err, help.out) << "a bare invocation shows the same text, on standard error";
}

// The shell's prompt must not land on the end of an answer.
TEST(DevToolInvocation, EveryAnswerEndsWithOneLineFeed) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"snapshot", kSnapshot}, {"analyse", kSnapshot, "--now", "2026-01-01T00:00:00Z"}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun r = run_dev_tool(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_THAT(r.out, ::testing::EndsWith("\n"));
    EXPECT_FALSE(r.out.ends_with("\n\n"));
    if (args[0] == "analyse") {
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "the analysis is one line";
    }
  }
}

// The example a newcomer copies is read as collect reads it; only the password is missing.
TEST(DevToolInvocation, ExampleProfileIsAProfileCollectReads) {
  ::unsetenv("TUNEDESK_PASSWORD");
  const ToolRun r = run_dev_tool({"collect", std::string(TD_EXAMPLES) + "/postgres-profile.json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Set TUNEDESK_PASSWORD to the connection's password.\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
