// tunedesk-dev snapshot FILE: decode FILE as opening a snapshot file does and print its file form.

#include <string>
#include <string_view>

#include "dev.h"
#include "dev_io.h"
#include "json/result.h"
#include "snapshot/file.h"

namespace td::dev {
namespace {

[[nodiscard]] Result<std::string> run(std::string_view file) {
  // The file's bytes are let go before the file form is built, so the two never share the memory.
  const Snapshot snapshot = TRY(decode_snapshot_file(TRY(read_input_file(file))));
  return encode_snapshot_file(snapshot);
}

}  // namespace

int run_snapshot(std::span<const std::string_view> args) {
  if (args.size() != 1) return kWrongInvocation;
  return print_result(run(args[0]));
}

}  // namespace td::dev
