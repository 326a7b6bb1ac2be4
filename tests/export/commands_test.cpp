/*
 * Runs the report and CSV exports against a scan cache filled by hand, checking the bytes on disk
 * and the error texts. kKinds pairs each command with the renderer it should agree with, so the
 * tests loop over both. The fixture keeps its own copy of the outcome, which shows whether an
 * export altered the cached one.
 */
#include "export/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "export/csv.h"
#include "export/report.h"
#include "support/export_scan.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using ::td::testing::HasError;
using ::td::testing::IsOk;
using ::td::testing::read_file_bytes;

constexpr Uuid kScanned{{0x5c, 0xa1, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr Uuid kNeverScanned{{0x5c, 0xa1, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x02}};

using Export = Status (*)(AppState&, const Uuid&, const fs::path&);
struct Kind {
  const char* name;
  Export run;
  std::string (*render)(const ScanOutcome&);
};
// The lambdas capture nothing, so they convert to the plain function pointer in Kind; the CSV one
// ignores the snapshot.
const Kind kKinds[] = {
    {"report", &export_report,
     [](const ScanOutcome& o) { return render_report(o.snapshot, o.result, o.issues); }},
    {"csv", &export_findings_csv, [](const ScanOutcome& o) { return render_findings_csv(o.result, o.issues); }},
};

class ExportCommands : public ::testing::Test {
 protected:
  testing::TempFolder folder{"export-commands"};

  void SetUp() override {
    root = folder.path();
    // Only named here, not created: the last test counts the entries in root and expects nothing
    // but the two exports.
    state.config_dir = root / "config";
    outcome = {.snapshot = testing::golden_snapshot(), .result = testing::golden_result(),
               .issues = testing::golden_issues()};
    state.scans.outcomes.emplace(kScanned, outcome);
  }

  void expect_cache_unchanged() {
    ASSERT_EQ(state.scans.outcomes.size(), 1u);
    const ScanOutcome& now = state.scans.outcomes.at(kScanned);
    EXPECT_EQ(now.snapshot, outcome.snapshot);
    EXPECT_EQ(now.result, outcome.result);
    EXPECT_EQ(now.issues, outcome.issues);
  }

  fs::path root;
  AppState state;
  ScanOutcome outcome;
};

TEST_F(ExportCommands, WritesTheRenderedFileFromTheCache) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const fs::path path = root / k.name;
    ASSERT_THAT(k.run(state, kScanned, path), IsOk());
    EXPECT_EQ(read_file_bytes(path), k.render(outcome));
    expect_cache_unchanged();
  }
}

TEST_F(ExportCommands, FailuresWriteNothingAndKeepTheCache) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const fs::path path = root / k.name;
    EXPECT_THAT(k.run(state, kNeverScanned, path), HasError("Run a scan first."));
    EXPECT_FALSE(fs::exists(path));

    // The parent folder does not exist, and an export must report that instead of creating it.
    const fs::path nowhere = root / "gone" / k.name;
    EXPECT_THAT(k.run(state, kScanned, nowhere),
                HasError("write " + nowhere.string() + ": No such file or directory (os error 2)"));
    expect_cache_unchanged();
  }
}

// A write the disk cannot take in full (here the process's file-size limit, as a full disk stops
// it) is an error, not a truncated file answered as saved, and the previous export stays whole.
TEST_F(ExportCommands, WriteCutShortIsAnErrorAndKeepsThePreviousFile) {
  for (const Kind& k : kKinds) testing::write_file_bytes(root / k.name, "the previous export");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG, the error
  // 27 expected below.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  // The copy keeps the hard limit, so the soft limit can be raised again afterwards without
  // privileges.
  struct rlimit small = saved;
  // Each rendered file has to be longer than 256 bytes, or its export would succeed.
  small.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, test output included, so results are only collected
  // here and checked once it is lifted.
  std::vector<std::pair<fs::path, Status>> results;
  for (const Kind& k : kKinds) results.emplace_back(root / k.name, k.run(state, kScanned, root / k.name));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  for (const auto& [path, result] : results) {
    EXPECT_THAT(result, HasError("write " + path.string() + ": File too large (os error 27)"));
    EXPECT_EQ(read_file_bytes(path), "the previous export");
  }
  // One entry for each kind; a partial file left beside its target would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2) << "a temporary file was left";
  expect_cache_unchanged();
}

}  // namespace
}  // namespace td
