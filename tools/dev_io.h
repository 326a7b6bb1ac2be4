#pragma once
// What every sub-command of tunedesk-dev does at its edges: read the file it was given and
// print its answer or its error.

#include <string>
#include <string_view>

#include "json/result.h"

namespace td::dev {

// The whole regular file; a missing one is "read {path}: No such file or directory (os error 2)",
// a device, FIFO or folder "read {path}: not a regular file", with the path made absolute.
[[nodiscard]] Result<std::string> read_input_file(std::string_view path);

// The answer and one line feed on stdout (exit 0), or the error text and one line feed on stderr
// (exit 1).
int print_result(Result<std::string> out);

}  // namespace td::dev
