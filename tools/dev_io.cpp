#include "dev_io.h"

#include <cstdio>
#include <filesystem>

#include "platform/files.h"

namespace td::dev {

Result<std::string> read_input_file(std::string_view path) {
  return platform::read_regular_file(std::filesystem::path{std::string(path)});
}

int print_result(Result<std::string> out) {
  if (!out) {
    out.error().push_back('\n');
    std::fwrite(out.error().data(), 1, out.error().size(), stderr);
    return 1;
  }
  // Without it the shell's prompt lands on the end of a one-line answer.
  out->push_back('\n');
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}

}  // namespace td::dev
