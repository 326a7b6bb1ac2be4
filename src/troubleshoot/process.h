#pragma once
// Starting a child process with an argument list (never through a shell), so the
// PowerShell runs can be scripted in tests.

#include <functional>
#include <string>
#include <vector>

#include "json/result.h"

namespace td {

struct ProcessOutput {
  int exit_code = 0;
  std::string standard_output{};
};

// Fails with the system's error text ("… (os error N)") when the program cannot be started.
using ProcessRunner =
    std::function<Result<ProcessOutput>(const std::string& program, const std::vector<std::string>& args)>;

// Waits for the child, collecting its standard output; its standard error is discarded.
[[nodiscard]] Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace td
