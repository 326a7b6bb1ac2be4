// tunedesk-dev analyse FILE [--now RFC3339]: decode FILE as opening a snapshot file does, analyse it
// and print the analysis result as compact JSON. --now fixes the clock the maintenance rules read,
// so a fixture gives the same findings on every day.

#include <optional>
#include <string>
#include <string_view>

#include "dev.h"
#include "dev_io.h"
#include "json/result.h"
#include "json/text.h"
#include "rules/analyse.h"
#include "rules/finding_json.h"
#include "snapshot/file.h"

namespace td::dev {
namespace {

constexpr std::string_view kUsage = "usage: tunedesk-dev analyse FILE [--now RFC3339]";

struct Args {
  std::string_view file{};
  std::optional<std::string_view> now{};
};

[[nodiscard]] Result<Args> parse_args(std::span<const std::string_view> args) {
  Args out;
  bool have_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--now") {
      if (i + 1 == args.size() || out.now) return fail(std::string(kUsage));
      out.now = args[++i];
      continue;
    }
    if (have_file) return fail(std::string(kUsage));
    out.file = args[i];
    have_file = true;
  }
  if (!have_file) return fail(std::string(kUsage));
  return out;
}

[[nodiscard]] Result<std::string> run(std::span<const std::string_view> args) {
  const Args parsed = TRY(parse_args(args));
  std::optional<UtcTime> now;
  if (parsed.now) now = TRY_CTX(json::parse_rfc3339(*parsed.now), "parse --now " + std::string(*parsed.now));
  const std::string bytes = TRY(read_input_file(parsed.file));
  const Snapshot snapshot = TRY(decode_snapshot_file(bytes));
  const AnalysisResult result = now ? analyse_snapshot(snapshot, *now) : analyse_snapshot(snapshot);
  std::string out;
  serialize_analysis_result(out, result);
  return out;
}

}  // namespace

int run_analyse(std::span<const std::string_view> args) { return print_result(run(args)); }

}  // namespace td::dev
