// Issue records in both JSON forms: what an issue file may hold and how it is written back.

#include "commands/issue_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/text.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;

// Ends in a comma, so whatever is appended must begin with another member.
constexpr std::string_view kHead = R"("id":"a1b2c3d4e5f60718","rule_id":"MISSING_FK_INDEX","title":"Unindexed key",)";

// A one-record list, written compactly, with the given members after the common head.
std::string record_list(std::string_view rest) { return "[{" + std::string(kHead) + std::string(rest) + "}]"; }

// One table serves both outcomes: a row either reads and is written back, or is refused with an
// exact message.
struct ReadCase {
  std::string name;
  std::string text;
  // The compact form the list is written back as, or the reader's error.
  std::string written_or_error;
  // Decides how written_or_error is understood; rows that read successfully leave it out.
  bool fails = false;
};

TEST(IssueRecordJson, ReadsAndWritesBack) {
  const std::string common_tail =
      R"("severity":"high","status":"open","first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00Z","status_changed_at":"2025-03-01T08:00:00Z")";
  // What the writer adds when the input left them out: a null object before the severity and a
  // false came_back at the end.
  const std::string written_tail = R"("object":null,)" + common_tail + R"(,"came_back":false)";
  // Fractions are written with no digits, or with three, six or nine, whichever is the fewest that
  // loses nothing: .5 becomes .500 and .123400 stays as it is. An offset is converted, so
  // 10:00+02:00 becomes 08:00Z. In array form only the tenth value, came_back, may be missing.
  // Error columns count from one and point to where reading stopped: eight values fail at column
  // 121, the record's closing bracket, and the missing status at 211, its closing brace. A
  // trailing line feed is accepted, a second value is not.
  const std::vector<ReadCase> cases = {
      {"offset read as the same instant in UTC",
       record_list(R"("object":"dbo.t","severity":"low","status":"fixed","first_seen":"2025-03-01T10:00:00+02:00","last_seen":"2025-03-01T08:00:00.5Z","status_changed_at":"2025-03-01T08:00:00.000001Z","came_back":true)"),
       record_list(R"("object":"dbo.t","severity":"low","status":"fixed","first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00.500Z","status_changed_at":"2025-03-01T08:00:00.000001Z","came_back":true)")},
      {"nine fraction digits kept",
       record_list(R"("object":null,"severity":"high","status":"open","first_seen":"2025-03-01T08:00:00.123456789Z","last_seen":"2025-03-01T08:00:00.120Z","status_changed_at":"2025-03-01T08:00:00.123400Z")"),
       record_list(R"("object":null,"severity":"high","status":"open","first_seen":"2025-03-01T08:00:00.123456789Z","last_seen":"2025-03-01T08:00:00.120Z","status_changed_at":"2025-03-01T08:00:00.123400Z","came_back":false)")},
      {"object absent and came_back absent", record_list(common_tail), record_list(written_tail)},
      {"status as a one-key object", record_list(R"("object":null,"severity":"high","status":{"fixed":null},"first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00Z","status_changed_at":"2025-03-01T08:00:00Z")"),
       record_list(R"("object":null,"severity":"high","status":"fixed","first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00Z","status_changed_at":"2025-03-01T08:00:00Z","came_back":false)")},
      {"array form with nine values",
       R"([["a1b2c3d4e5f60718","MISSING_FK_INDEX","Unindexed key",null,"high","open","2025-03-01T08:00:00Z","2025-03-01T08:00:00Z","2025-03-01T08:00:00Z"]])",
       record_list(written_tail)},
      {"array form with ten values",
       R"([["a1b2c3d4e5f60718","MISSING_FK_INDEX","Unindexed key",null,"high","ignored","2025-03-01T08:00:00Z","2025-03-01T08:00:00Z","2025-03-01T08:00:00Z",true]])",
       record_list(R"("object":null,"severity":"high","status":"ignored","first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00Z","status_changed_at":"2025-03-01T08:00:00Z","came_back":true)")},
      {"list followed by a line feed", record_list(common_tail) + "\n", record_list(written_tail)},
      {"array form with eight values",
       R"([["a1b2c3d4e5f60718","MISSING_FK_INDEX","Unindexed key",null,"high","open","2025-03-01T08:00:00Z","2025-03-01T08:00:00Z"]])",
       "invalid length 8, expected struct IssueRecord with 10 elements at line 1 column 121", true},
      {"word with a capital letter", record_list(R"("object":null,"severity":"high","status":"Fixed","first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00Z","status_changed_at":"2025-03-01T08:00:00Z")"),
       "unknown variant `Fixed`, expected one of `open`, `fixed`, `cleared`, `ignored` at line 1 column 127", true},
      {"status missing", record_list(R"("severity":"high","first_seen":"2025-03-01T08:00:00Z","last_seen":"2025-03-01T08:00:00Z","status_changed_at":"2025-03-01T08:00:00Z")"),
       "missing field `status` at line 1 column 211", true},
      {"a second value after the list", record_list(common_tail) + " []", "trailing characters at line 1 column 230", true},
      {"a record given as a string", R"(["x"])", "invalid type: string \"x\", expected struct IssueRecord at line 1 column 4", true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = deserialize_issue_records(c.text);
    if (c.fails) {
      EXPECT_THAT(read, HasError(c.written_or_error));
      // A refused list yields no records, so there is nothing to write back.
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    std::string out;
    serialize_issue_records(out, *read);
    // Comparing the exact text also pins the key order and the filled-in defaults, which comparing
    // records would not show.
    EXPECT_EQ(out, c.written_or_error);
  }
}

TEST(IssueRecordJson, IssueFileIsIndentedAndReadsBack) {
  // 1'740'816'000 is 2025-03-01T08:00:00Z. The three instants differ only in nanos, so that each
  // takes another form below: 0 gives no fraction, 1 needs all nine digits, and 7'000'000 fits in
  // three as .007.
  const std::vector<IssueRecord> records = {{.id = "a1b2c3d4e5f60718",
                                             .rule_id = "MISSING_FK_INDEX",
                                             .title = "Unindexed key",
                                             .object = "dbo.t",
                                             .severity = Severity::critical,
                                             .status = IssueStatus::cleared,
                                             .first_seen = {.seconds = 1'740'816'000, .nanos = 0},
                                             .last_seen = {.seconds = 1'740'816'000, .nanos = 1},
                                             .status_changed_at = {.seconds = 1'740'816'000, .nanos = 7'000'000},
                                             .came_back = false}};
  const std::string file = serialize_issue_records_pretty(records);
  // Two spaces per level, and no line feed after the closing bracket. The keys come in the same
  // order as in the compact form.
  EXPECT_EQ(file, R"([
  {
    "id": "a1b2c3d4e5f60718",
    "rule_id": "MISSING_FK_INDEX",
    "title": "Unindexed key",
    "object": "dbo.t",
    "severity": "critical",
    "status": "cleared",
    "first_seen": "2025-03-01T08:00:00Z",
    "last_seen": "2025-03-01T08:00:00.000000001Z",
    "status_changed_at": "2025-03-01T08:00:00.007Z",
    "came_back": false
  }
])");
  // Reading the indented text gives back equal records, down to the single nanosecond in
  // last_seen.
  EXPECT_EQ(deserialize_issue_records(file), records);
  // An empty list stays on one line, with no break between the brackets.
  EXPECT_EQ(serialize_issue_records_pretty({}), "[]");
}

TEST(IssueStatusLabels, EveryStatusHasItsLabel) {
  // The labels are separate from the words in the JSON: an open issue is stored as "open" but
  // shown as "To do". Changing a label therefore doesn't affect saved files, while changing a
  // stored word would make existing ones unreadable.
  EXPECT_EQ(issue_status_label(IssueStatus::open), "To do");
  EXPECT_EQ(issue_status_label(IssueStatus::fixed), "Marked fixed");
  EXPECT_EQ(issue_status_label(IssueStatus::cleared), "Cleared");
  EXPECT_EQ(issue_status_label(IssueStatus::ignored), "Ignored");
}

}  // namespace
}  // namespace td
