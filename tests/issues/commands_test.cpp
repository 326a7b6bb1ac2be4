/*
 * Exercises a connection's issue list, which lives both in a file under the config folder and in
 * the cached scan outcome. Scans and status changes must leave the two equal, and a scan that
 * cannot load or save must change neither. The last two tests use the callback that
 * merge_scan_and_cache runs between loading and saving to start a competing command on another
 * thread, which has to wait until the scan is done.
 */
#include "issues/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "desk/dispatch.h"
#include "issues/store.h"
#include "profiles/store.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using ::td::testing::HasError;
using ::td::testing::IsOk;
using ::td::testing::read_file_bytes;

constexpr Uuid kId{{0x5c, 0xa1, 0x00, 0x00, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x01}};
constexpr UtcTime kFirstScan{1'714'554'453, 0};
// One day, 86,400 seconds, after the first scan.
constexpr UtcTime kSecondScan{1'714'640'853, 0};
// Long enough for a competing command that is not held back by the lock to finish its work.
constexpr auto kWindow = std::chrono::milliseconds(300);

Finding finding(std::string id) { return {.id = std::move(id), .rule_id = "PG.RULE", .title = "t"}; }

Snapshot snapshot_at(UtcTime t) {
  Snapshot s;
  s.collected_at = t;
  s.engine = Engine::postgres;
  s.database = "shop";
  return s;
}

AnalysisResult result_of(std::vector<Finding> findings) { return {.findings = std::move(findings)}; }

class IssueCommands : public ::testing::Test {
 protected:
  testing::TempFolder folder{"issue-commands"};

  void SetUp() override {
    state.config_dir = folder.path();
    file = issues_path(state.config_dir, kId);
    // A scan checks that its connection still has a profile, so without this one it would be
    // refused.
    ASSERT_THAT(save_profiles(state.config_dir, {{.id = kId, .name = "shop", .engine = Engine::postgres,
                                                  .host = "127.0.0.1", .port = 5432, .database = "shop",
                                                  .username = "u"}}),
                IsOk());
  }

  // A failed load also gives an empty list, so tests check the size or compare whole lists where
  // that matters.
  std::vector<IssueRecord> file_list() { return load_issues(state.config_dir, kId).value_or(std::vector<IssueRecord>{}); }

  // Points into the map, so a test that needs the earlier state has to copy the outcome before the
  // next command.
  const ScanOutcome* cached() {
    auto it = state.scans.outcomes.find(kId);
    return it == state.scans.outcomes.end() ? nullptr : &it->second;
  }

  void expect_unchanged(const ScanOutcome& before) {
    ASSERT_NE(cached(), nullptr);
    EXPECT_EQ(cached()->snapshot, before.snapshot);
    EXPECT_EQ(cached()->result, before.result);
    EXPECT_EQ(cached()->issues, before.issues);
  }

  // invoke_command takes the shared pointer, the other calls a reference to the same object. state
  // is initialised from shared and must stay declared after it.
  std::shared_ptr<AppState> shared = std::make_shared<AppState>();
  AppState& state = *shared;
  fs::path file;
};

TEST_F(IssueCommands, ScanMergesSavesAndCachesTheSameList) {
  auto outcome = merge_scan_and_cache(state, kId, snapshot_at(kFirstScan), result_of({finding("a"), finding("b")}));
  ASSERT_THAT(outcome, IsOk());
  ASSERT_EQ(outcome->issues.size(), 2u);
  EXPECT_EQ(outcome->issues[0].first_seen, kFirstScan);
  EXPECT_EQ(file_list(), outcome->issues);
  ASSERT_NE(cached(), nullptr);
  EXPECT_EQ(cached()->issues, outcome->issues);
  EXPECT_EQ(cached()->snapshot.collected_at, kFirstScan);

  // An empty scan still writes its (cleared) list.
  ASSERT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kSecondScan), {}), IsOk());
  // The second scan found nothing, yet both records stay in the list; index 1 is "b", now marked
  // as cleared.
  EXPECT_EQ(file_list()[1].status, IssueStatus::cleared);
  EXPECT_EQ(cached()->issues, file_list());
}

TEST_F(IssueCommands, ScanThatCannotLoadOrSaveLeavesFileAndCacheAlone) {
  ASSERT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kFirstScan), result_of({finding("a")})), IsOk());
  const ScanOutcome before = *cached();

  // Eleven characters that break off inside an object, hence column 11 in the error. The scan must
  // not overwrite a file it cannot read.
  const std::string damaged = "[{\"id\": \"a\"";
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged; }
  EXPECT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kSecondScan), result_of({finding("b")})),
              HasError("parse " + file.string() + ": EOF while parsing an object at line 1 column 11"));
  EXPECT_EQ(read_file_bytes(file), damaged);
  expect_unchanged(before);

  // A plain file now takes the place of the folder that holds the lists. The expected error comes
  // from creating that folder, so this covers the failure to save, after the failure to load
  // above.
  fs::remove_all(file.parent_path());
  { std::ofstream(file.parent_path(), std::ios::binary) << "x"; }
  EXPECT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kSecondScan), result_of({finding("b")})),
              HasError("create " + file.parent_path().string() + ": File exists (os error 17)"));
  expect_unchanged(before);
}

// Through the real table: the cached list follows the file, and a connection with no cached scan
// gets no entry from a status change.
TEST_F(IssueCommands, StatusChangePatchesOnlyACachedOutcome) {
  ASSERT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kFirstScan), result_of({finding("a")})), IsOk());
  // This connection has a list on disk but neither a profile nor a cached scan; the status change
  // must still succeed.
  constexpr Uuid kOther{{0x5c, 0xa1, 0x00, 0x00, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x02}};
  std::vector<IssueRecord> other_list;
  merge_findings(other_list, {finding("a")}, kFirstScan);
  ASSERT_THAT(save_issues(state.config_dir, kOther, other_list), IsOk());

  const auto request = [&](std::string_view id) {
    auto args = json::parse_value(R"({"id":")" + std::string(id) + R"(","issueId":"a","status":"ignored"})");
    EXPECT_TRUE(args) << args.error();
    return invoke_command(shared, "set_issue_status", InvokeArgs{.object = args.value_or(json::Value{})});
  };
  const auto cached_answer = request("5ca10000-0000-4000-8000-000000000001");
  ASSERT_THAT(cached_answer, IsOk());
  // The command answers with the whole updated list, in the same serialised form as the records
  // read back from the file.
  std::string expected;
  serialize_issue_records(expected, file_list());
  EXPECT_EQ(*cached_answer, expected);
  ASSERT_NE(cached(), nullptr);
  EXPECT_EQ(cached()->issues, file_list());
  EXPECT_EQ(cached()->issues[0].status, IssueStatus::ignored);

  ASSERT_THAT(request("5ca10000-0000-4000-8000-000000000002"), IsOk());
  EXPECT_EQ(load_issues(state.config_dir, kOther).value_or(std::vector<IssueRecord>{})[0].status, IssueStatus::ignored);
  EXPECT_EQ(state.scans.outcomes.size(), 1u);
}

// The status change is started while the scan sits between loading and saving the list. Without
// the lock it would finish in that window and the scan's save would then undo it.
TEST_F(IssueCommands, StatusChangeDuringAScanIsKept) {
  ASSERT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kFirstScan), result_of({finding("a")})), IsOk());

  // Declared outside the callback on purpose: the future of std::async waits in its destructor.
  // Inside, it would wait for a command that is itself waiting for the scan's lock, and neither
  // would finish.
  std::future<Result<std::vector<IssueRecord>>> change;
  auto scan = merge_scan_and_cache(state, kId, snapshot_at(kSecondScan), result_of({finding("a"), finding("b")}),
                                   [&] {
                                     // Signals that the thread is running, so the window below
                                     // does not pass before the command has begun.
                                     std::promise<void> started;
                                     auto running = started.get_future();
                                     change = std::async(std::launch::async, [&, p = std::move(started)]() mutable {
                                       p.set_value();
                                       return set_issue_status(state, kId, "a", IssueStatus::fixed);
                                     });
                                     running.wait();
                                     // The timeout is the expected result: it shows the command is
                                     // held back. Returning then lets the scan save and release
                                     // the lock.
                                     EXPECT_EQ(change.wait_for(kWindow), std::future_status::timeout);
                                   });
  ASSERT_THAT(scan, IsOk());
  ASSERT_THAT(change.get(), IsOk());

  const auto saved = file_list();
  ASSERT_EQ(saved.size(), 2u);
  // Both effects must be present: the status from the change and last_seen from the scan, so the
  // change was applied to the list the scan had saved.
  EXPECT_EQ(saved[0].status, IssueStatus::fixed);
  EXPECT_EQ(saved[0].last_seen, kSecondScan);
  EXPECT_EQ(saved[1].id, "b");
  ASSERT_NE(cached(), nullptr);
  EXPECT_EQ(cached()->issues, saved);
  EXPECT_EQ(cached()->snapshot.collected_at, kSecondScan);
}

// The connection is deleted while the scan sits between loading and saving: the scan finds the
// profile gone and brings back neither the file nor the cache entry.
TEST_F(IssueCommands, ConnectionDeletedDuringAScanLeavesNothingBehind) {
  ASSERT_THAT(merge_scan_and_cache(state, kId, snapshot_at(kFirstScan), result_of({finding("a")})), IsOk());

  std::future<void> removal;
  auto scan = merge_scan_and_cache(state, kId, snapshot_at(kSecondScan), result_of({finding("a")}), [&] {
    std::promise<void> profile_gone;
    auto gone = profile_gone.get_future();
    removal = std::async(std::launch::async, [&, p = std::move(profile_gone)]() mutable {
      // The profile goes first, without waiting for the lock, and only then are the issues
      // forgotten. The scan can therefore notice the deletion before it saves.
      ASSERT_THAT(save_profiles(state.config_dir, {}), IsOk());
      p.set_value();
      forget_connection_issues(state, kId);
    });
    // Holds the scan until the profile is really gone; otherwise it might still find it and save.
    gone.wait();
    EXPECT_EQ(removal.wait_for(kWindow), std::future_status::timeout);
  });
  // The removal can finish only after the scan has returned, so the file and the cache are checked
  // after this.
  removal.get();

  EXPECT_THAT(scan, HasError("That connection no longer exists."));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(cached(), nullptr);
}

}  // namespace
}  // namespace td
