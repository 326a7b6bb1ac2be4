// tunedesk-dev snapshot FILE: decode FILE as opening a snapshot file does and print its file form.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "dev.h"
#include "json/result.h"
#include "snapshot/file.h"

namespace td::dev {
namespace {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Result<std::string> read_whole_file(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  const std::string shown = ec ? path : full.string();

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("read " + shown + ": " + os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail("read " + shown + ": " + os_error_text(code));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<std::string> run(std::span<const std::string_view> args) {
  if (args.size() != 1) return fail("usage: tunedesk-dev snapshot FILE");
  const std::string bytes = TRY(read_whole_file(std::string(args[0])));
  const Snapshot snapshot = TRY(decode_snapshot_file(bytes));
  return encode_snapshot_file(snapshot);
}

}  // namespace

int run_snapshot(std::span<const std::string_view> args) {
  auto out = run(args);
  if (!out) {
    out.error().push_back('\n');
    std::fwrite(out.error().data(), 1, out.error().size(), stderr);
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}

}  // namespace td::dev
