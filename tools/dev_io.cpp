#include "dev_io.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/files.h"

namespace td::dev {

Result<std::string> read_input_file(std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  auto bytes = TRY(platform::read_file_if_exists(file));
  if (!bytes) return fail("read " + platform::display_path(file) + ": " + platform::os_error_text(ENOENT));
  return std::move(*bytes);
}

int print_result(Result<std::string> out) {
  if (!out) {
    out.error().push_back('\n');
    std::fwrite(out.error().data(), 1, out.error().size(), stderr);
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}

}  // namespace td::dev
