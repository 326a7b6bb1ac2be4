/*
 * Checks how a list of issues changes in memory, without touching a file. merge_findings applies
 * the result of a scan and change_issue_status applies a user's choice, both editing the given
 * list in place. A table covers the status transitions, and further tests cover the order of new
 * issues, repeated ids, an empty result and the order in which refusals are decided. Times are
 * passed in as constants, so a changed timestamp shows which step wrote it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/issue_record.h"
#include "issues/store.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::IsOk;

// The four times are distinct and ordered kOlder, kBefore, kScan, kNow, so finding one of them in
// a record tells whether it was kept or set by the scan or the user.
constexpr UtcTime kBefore{1'700'000'000, 0};
constexpr UtcTime kOlder{1'690'000'000, 0};
constexpr UtcTime kScan{1'710'000'000, 500'000'000};
constexpr UtcTime kNow{1'720'000'000, 123'456'789};

// The defaults agree with the fields issue() fills in, so a merge of the two changes nothing but
// what the scan itself sets.
Finding finding(std::string id, std::string title = "Missing index", std::optional<std::string> object = "dbo.T",
                Severity severity = Severity::high) {
  return {.id = std::move(id), .rule_id = "IDX.MISSING", .severity = severity, .title = std::move(title),
          .object = std::move(object)};
}

// Builds a stored issue from before the scan: first seen at kOlder, last seen and last changed at
// kBefore.
IssueRecord issue(std::string id, IssueStatus status, bool came_back = false) {
  return {.id = std::move(id), .rule_id = "IDX.MISSING", .title = "Missing index", .object = "dbo.T",
          .severity = Severity::high, .status = status, .first_seen = kOlder, .last_seen = kBefore,
          .status_changed_at = kBefore, .came_back = came_back};
}

// One row per transition of an issue's status, by a scan or by the user.
TEST(IssueStatusRules, EveryTransition) {
  enum class Event { scan_reports, scan_omits, user_sets };
  // One starting state, one event and the state expected afterwards. The chosen status is read for
  // user_sets rows alone; scan rows hold open there as filler.
  struct Case {
    const char* name;
    std::optional<IssueStatus> from;  // none: the connection has no issue of that id yet
    bool came_back_before;
    Event event;
    IssueStatus chosen;  // what the user sets
    std::string error;   // empty when the change is allowed
    IssueStatus to;
    bool came_back;
    UtcTime changed_at;
  };
  using S = IssueStatus;
  // A report leaves open and ignored issues alone, including came_back and the time, but reopens
  // fixed and cleared ones with came_back on. An omission clears whatever is not yet cleared and
  // turns came_back off. An allowed user change stamps kNow and turns came_back off, even when the
  // status stays the same. A refused one leaves everything as it was.
  const Case cases[] = {
      {"new finding", std::nullopt, false, Event::scan_reports, S::open, "", S::open, false, kScan},
      {"open reported", S::open, true, Event::scan_reports, S::open, "", S::open, true, kBefore},
      {"ignored reported", S::ignored, true, Event::scan_reports, S::open, "", S::ignored, true, kBefore},
      {"fixed reported", S::fixed, false, Event::scan_reports, S::open, "", S::open, true, kScan},
      {"cleared reported", S::cleared, false, Event::scan_reports, S::open, "", S::open, true, kScan},
      {"open omitted", S::open, true, Event::scan_omits, S::open, "", S::cleared, false, kScan},
      {"fixed omitted", S::fixed, true, Event::scan_omits, S::open, "", S::cleared, false, kScan},
      {"ignored omitted", S::ignored, true, Event::scan_omits, S::open, "", S::cleared, false, kScan},
      {"cleared omitted", S::cleared, true, Event::scan_omits, S::open, "", S::cleared, true, kBefore},
      {"user open to fixed", S::open, true, Event::user_sets, S::fixed, "", S::fixed, false, kNow},
      {"user fixed to ignored", S::fixed, false, Event::user_sets, S::ignored, "", S::ignored, false, kNow},
      {"user ignored to open", S::ignored, false, Event::user_sets, S::open, "", S::open, false, kNow},
      {"user same status", S::fixed, true, Event::user_sets, S::fixed, "", S::fixed, false, kNow},
      {"user sets cleared on open", S::open, false, Event::user_sets, S::cleared,
       "An issue is cleared by scanning again, not by marking it.", S::open, false, kBefore},
      {"user sets cleared on cleared", S::cleared, false, Event::user_sets, S::cleared,
       "An issue is cleared by scanning again, not by marking it.", S::cleared, false, kBefore},
      {"user sets open on cleared", S::cleared, true, Event::user_sets, S::open, "That issue has already cleared.",
       S::cleared, true, kBefore},
      {"user sets ignored on cleared", S::cleared, false, Event::user_sets, S::ignored,
       "That issue has already cleared.", S::cleared, false, kBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IssueRecord> list;
    if (c.from) list.push_back(issue("a", *c.from, c.came_back_before));
    // The copy is needed because both functions edit the list in place.
    const std::vector<IssueRecord> before = list;
    switch (c.event) {
      // Title, object and severity all differ from those in issue(), so the checks below can tell
      // a refreshed record from an untouched one.
      case Event::scan_reports: merge_findings(list, {finding("a", "Renamed", "dbo.U", Severity::low)}, kScan); break;
      case Event::scan_omits: merge_findings(list, {}, kScan); break;
      case Event::user_sets: {
        const Status st = change_issue_status(list, "a", c.chosen, kNow);
        if (c.error.empty()) {
          EXPECT_THAT(st, IsOk());
        } else {
          EXPECT_THAT(st, HasError(c.error));
          // A refusal must leave the whole record alone, not just its status.
          EXPECT_EQ(list, before);
        }
        break;
      }
    }
    // Stops before list[0] is read if the list is empty, and shows that a known id is updated
    // without adding a second record.
    ASSERT_EQ(list.size(), 1u);
    const IssueRecord& got = list[0];
    EXPECT_EQ(got.status, c.to);
    EXPECT_EQ(got.came_back, c.came_back);
    EXPECT_EQ(got.status_changed_at, c.changed_at);
    EXPECT_EQ(got.id, "a");
    EXPECT_EQ(got.rule_id, "IDX.MISSING");
    // The first sighting is set once, when the issue is created, and survives later scans and
    // changes.
    EXPECT_EQ(got.first_seen, c.from ? kOlder : kScan);
    if (c.event == Event::scan_reports) {
      // Every report refreshes what the finding says now.
      EXPECT_EQ(got.title, "Renamed");
      EXPECT_EQ(got.object, std::optional<std::string>("dbo.U"));
      EXPECT_EQ(got.severity, Severity::low);
      EXPECT_EQ(got.last_seen, kScan);
    } else {
      EXPECT_EQ(got.title, "Missing index");
      EXPECT_EQ(got.object, std::optional<std::string>("dbo.T"));
      EXPECT_EQ(got.severity, Severity::high);
      // Neither an omission nor a user's change counts as seeing the issue, so last_seen stays
      // where the last report put it.
      EXPECT_EQ(got.last_seen, kBefore);
    }
  }
}

TEST(MergeFindings, NewIssuesAreAppendedInFindingsOrderAndVanishedOnesKeepTheirLastReport) {
  std::vector<IssueRecord> list{issue("gone", IssueStatus::open), issue("kept", IssueStatus::ignored)};
  // The known issue comes between two new ones in the findings. It keeps its place at index 1, and
  // the new ones follow at 2 and 3 in the order they were found.
  merge_findings(list, {finding("new-1", "First", std::nullopt), finding("kept"), finding("new-2", "Second")}, kScan);

  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "gone");
  EXPECT_EQ(list[1].id, "kept");
  EXPECT_EQ(list[2].id, "new-1");
  EXPECT_EQ(list[3].id, "new-2");

  // The vanished one clears but still says what the last scan that saw it said.
  IssueRecord gone = issue("gone", IssueStatus::cleared);
  gone.status_changed_at = kScan;
  // Comparing the whole record shows that title, severity and last_seen stay, and that clearing
  // changes the status and its time.
  EXPECT_EQ(list[0], gone);

  // A new issue takes the scan's time for all three of its timestamps. It starts open with
  // came_back off, as it has no earlier state to come back from.
  const IssueRecord first{.id = "new-1", .rule_id = "IDX.MISSING", .title = "First", .object = std::nullopt,
                          .severity = Severity::high, .status = IssueStatus::open, .first_seen = kScan,
                          .last_seen = kScan, .status_changed_at = kScan, .came_back = false};
  EXPECT_EQ(list[2], first);
  EXPECT_EQ(list[1].status, IssueStatus::ignored);
}

TEST(MergeFindings, FirstRecordOfARepeatedIdIsTheOneThatCounts) {
  // A hand-edited file may hold an id twice; only the first record tracks the finding.
  std::vector<IssueRecord> list{issue("a", IssueStatus::fixed), issue("a", IssueStatus::ignored)};
  merge_findings(list, {finding("a")}, kScan);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].status, IssueStatus::open);
  EXPECT_TRUE(list[0].came_back);
  // The second record is neither refreshed nor cleared, although it also carries the reported id.
  EXPECT_EQ(list[1], issue("a", IssueStatus::ignored));

  // A user's change picks the first record too, so scan and user always work on the same one.
  ASSERT_THAT(change_issue_status(list, "a", IssueStatus::fixed, kNow), IsOk());
  EXPECT_EQ(list[0].status, IssueStatus::fixed);
  EXPECT_EQ(list[1].status, IssueStatus::ignored);

  // A result that names one id twice makes one issue, found again by the second finding.
  std::vector<IssueRecord> fresh;
  // The second finding must see the issue the first one has just added. It overwrites the title
  // with "two", and came_back stays off because the issue was already open.
  merge_findings(fresh, {finding("b", "one"), finding("b", "two")}, kScan);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].title, "two");
  EXPECT_FALSE(fresh[0].came_back);
}

TEST(MergeFindings, NoFindingsClearsEverythingNotYetCleared) {
  IssueRecord old_clear = issue("c", IssueStatus::cleared);
  // An older time than the others have makes it visible if the merge stamps an issue that was
  // already cleared.
  old_clear.status_changed_at = kOlder;
  std::vector<IssueRecord> list{issue("a", IssueStatus::open, true), issue("b", IssueStatus::fixed), old_clear,
                                issue("d", IssueStatus::ignored)};
  merge_findings(list, {}, kScan);
  for (const IssueRecord& i : list) {
    SCOPED_TRACE(i.id);
    EXPECT_EQ(i.status, IssueStatus::cleared);
    EXPECT_FALSE(i.came_back);
    // Issues a, b and d get the scan's time, while c keeps the time at which it was first cleared.
    EXPECT_EQ(i.status_changed_at, i.id == "c" ? kOlder : kScan);
  }
}

TEST(ChangeIssueStatus, ChecksRunInTheirFixedOrder) {
  struct Case {
    std::vector<IssueRecord> list;
    std::string issue_id;
    IssueStatus status;
    std::string error;
  };
  // The requested status is checked first, then the id, then the issue's present state. Ids match
  // by exact case, so "A" does not find "a". In the last case the cleared first record decides,
  // even though an open one with the same id follows.
  const Case cases[] = {
      // cleared is refused before the id is even looked up
      {{}, "nowhere", IssueStatus::cleared, "An issue is cleared by scanning again, not by marking it."},
      {{}, "nowhere", IssueStatus::fixed, "That issue is not in this connection's list. Scan again."},
      {{issue("a", IssueStatus::open)}, "A", IssueStatus::fixed,
       "That issue is not in this connection's list. Scan again."},
      {{issue("a", IssueStatus::cleared), issue("a", IssueStatus::open)}, "a", IssueStatus::open,
       "That issue has already cleared."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.issue_id + " " + c.error);
    // The cases are const, so the change is tried on a copy that can be compared with the original
    // afterwards.
    std::vector<IssueRecord> list = c.list;
    EXPECT_THAT(change_issue_status(list, c.issue_id, c.status, kNow), HasError(c.error));
    EXPECT_EQ(list, c.list);
  }
}

}  // namespace
}  // namespace td
