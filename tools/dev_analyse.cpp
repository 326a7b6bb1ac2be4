// tunedesk-dev analyse FILE [--now RFC3339]: decode FILE as opening a snapshot file does, analyse it
// and print the analysis result as one line of compact JSON. --now fixes the clock the maintenance
// rules read, so a fixture gives the same findings on every day.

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

struct Args {
  std::string_view file{};
  std::optional<std::string_view> now{};
};

// Nothing when the arguments do not fit the usage.
std::optional<Args> parse_args(std::span<const std::string_view> args) {
  Args out;
  bool have_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--now") {
      if (i + 1 == args.size() || out.now) return std::nullopt;
      out.now = args[++i];
      continue;
    }
    if (have_file) return std::nullopt;
    out.file = args[i];
    have_file = true;
  }
  if (!have_file) return std::nullopt;
  return out;
}

[[nodiscard]] Result<UtcTime> parse_now(std::string_view text) {
  auto now = json::parse_rfc3339(text);
  if (!now)
    return fail("parse --now " + std::string(text) + ": " + now.error() +
                " (expected an RFC 3339 time such as 2026-12-31T00:00:00Z)");
  return *now;
}

[[nodiscard]] Result<std::string> run(const Args& parsed) {
  std::optional<UtcTime> now;
  if (parsed.now) now = TRY(parse_now(*parsed.now));
  const std::string bytes = TRY(read_input_file(parsed.file));
  const Snapshot snapshot = TRY(decode_snapshot_file(bytes));
  const AnalysisResult result = now ? analyse_snapshot(snapshot, *now) : analyse_snapshot(snapshot);
  std::string out;
  serialize_analysis_result(out, result);
  return out;
}

}  // namespace

int run_analyse(std::span<const std::string_view> args) {
  const std::optional<Args> parsed = parse_args(args);
  if (!parsed) return kWrongInvocation;
  return print_result(run(*parsed));
}

}  // namespace td::dev
