#pragma once
// Running tunedesk-dev as a separate process, the way a person or a script would. For test
// targets declared USES_DEV_TOOL, which defines TD_DEV_TOOL.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/files.h"

#ifndef TD_DEV_TOOL
#error "support/dev_tool.h needs TD_DEV_TOOL: declare the test target USES_DEV_TOOL"
#endif

extern char** environ;

namespace td::testing {

struct ToolRun {
  int exit_code = -1;  // -1 when it did not start or did not exit normally
  std::string out{};
  std::string err{};
};

// Runs `tunedesk-dev ARGS...` with no shell in between and returns its exit code and what it wrote
// on stdout and stderr, with `input` as its standard input. ctest runs test cases as parallel processes, so the output goes through
// files in a folder made for this one run and removed after it.
inline ToolRun run_dev_tool(const std::vector<std::string>& args, std::string_view input = {}) {
  ToolRun result;
  std::string stem = "tunedesk-dev";
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    stem = stem + "." + test->test_suite_name() + "." + test->name();
  }
  for (char& c : stem) {
    if (c == '/') c = '_';  // parameterised names carry slashes
  }
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / (stem + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder for the tool's output: " << std::strerror(errno);
    return result;
  }
  const std::filesystem::path dir = pattern;
  const std::string out_path = (dir / "stdout").string();
  const std::string err_path = (dir / "stderr").string();
  const std::string in_path = (dir / "stdin").string();
  {
    std::ofstream in(in_path, std::ios::binary);
    in.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  std::vector<std::string> all{TD_DEV_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, TD_DEV_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TD_DEV_TOOL << ": " << std::strerror(spawned);
  } else {
    int status = 0;
    pid_t waited = 0;
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    result.out = read_file_bytes(out_path);
    result.err = read_file_bytes(err_path);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace td::testing
