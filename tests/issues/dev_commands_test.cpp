// set_issue_status and the two exports driven through tunedesk-dev commands, as the page drives them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/issue_record.h"
#include "json/text.h"
#include "json/value.h"
#include "support/dev_commands.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using ::td::testing::error_of;
using ::td::testing::read_file_bytes;

// SetUp gives this id a stored issue file, while the next id has none. The nil id is the one an
// opened snapshot file is exported under.
constexpr std::string_view kScanned = "5ca10000-0000-4000-8000-000000000001";
constexpr std::string_view kNeverScanned = "5ca10000-0000-4000-8000-000000000002";
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

// Escapes through the program's own JSON writer, so that quotes, backslashes or a NUL byte in a
// path reach the command unchanged.
std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// The id and status are pasted in as they are, so callers must pass text that needs no JSON
// escaping; the issue id goes through json_string.
std::string status_request(std::string_view id, std::string_view issue, std::string_view status) {
  return R"({"cmd":"set_issue_status","args":{"id":")" + std::string(id) + R"(","issueId":)" + json_string(issue) +
         R"(,"status":")" + std::string(status) + R"("}})";
}

std::string export_request(std::string_view cmd, std::string_view id, const fs::path& path) {
  return R"({"cmd":")" + std::string(cmd) + R"(","args":{"id":")" + std::string(id) + R"(","path":)" +
         json_string(path.string()) + "}}";
}

// Gives each test its own config folder with one seeded issue file, and runs requests against it
// through session.
class DevIssueCommands : public ::testing::Test {
 protected:
  testing::TempFolder folder{"dev-issue-commands"};

  void SetUp() override {
    root = folder.path();
    config = root / "config";
    issues = config / "issues";
    // The stored list is found by name alone: the connection id plus ".json" under issues.
    file = issues / (std::string(kScanned) + ".json");
    ::setenv("TUNEDESK_CONFIG_DIR", config.c_str(), 1);
    fs::create_directories(issues);
    // The exact bytes are kept so that tests can later prove a refused request left the file as it
    // was.
    seeded = read_file_bytes(fs::path(TD_FIXTURES) / "issues" / "three.json");
    // A fatal failure in SetUp keeps the test body from running, so no comparison is made against
    // an empty fixture.
    ASSERT_FALSE(seeded.empty());
    // The temporary stream closes at the end of the statement, which puts the bytes on disk before
    // a command reads them.
    std::ofstream(file, std::ios::binary) << seeded;
  }

  // Runs the requests in one program run, so what an earlier line opens or changes is there for
  // the later ones. The answer at index i belongs to line i. A refused command is an answer like
  // others: the run must still exit with 0 and print nothing to err.
  std::vector<json::Value> session(const std::vector<std::string>& lines) {
    auto [run, out] = ::td::testing::run_commands(lines);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(out.size(), lines.size());
    // The size check above does not stop the test, so this keeps answers[i] within range when too
    // few answers came back.
    out.resize(lines.size());
    return out;
  }

  // The answer's list, read back with the issue file's own reader.
  static std::vector<IssueRecord> list_of(const json::Value& envelope) {
    // A refused command has no value. Its error text then becomes the failure message, and the
    // empty list lets the caller's own size check stop the test.
    const json::Value* value = envelope.find("value");
    if (value == nullptr) {
      ADD_FAILURE() << error_of(envelope);
      return {};
    }
    // The parsed value is written back to text because the record reader takes text, not a
    // json::Value.
    std::string text;
    json::write_value(text, *value);
    auto list = deserialize_issue_records(text);
    EXPECT_TRUE(list) << list.error();
    return list.value_or(std::vector<IssueRecord>{});
  }

  fs::path root, config, issues, file;
  std::string seeded;
};

TEST_F(DevIssueCommands, RefusedChangesWriteNothing) {
  // The c3 issue is already cleared in the seeded file. Asking for "cleared" is still refused for
  // the status itself, and asking for "open" brings the other message. The capital A in the fifth
  // request shows that issue ids are matched by case.
  const auto answers = session({
      status_request(kNeverScanned, "00000000000000a1", "fixed"),
      status_request(kNil, "00000000000000a1", "fixed"),
      status_request(kScanned, "00000000000000c3", "cleared"),
      status_request(kScanned, "00000000000000c3", "open"),
      status_request(kScanned, "00000000000000A1", "fixed"),
      status_request(kScanned, "00000000000000a1", "done"),
  });
  const std::vector<std::string> expected = {
      "That issue is not in this connection's list. Scan again.",
      "That issue is not in this connection's list. Scan again.",
      "An issue is cleared by scanning again, not by marking it.",
      "That issue has already cleared.",
      "That issue is not in this connection's list. Scan again.",
      "invalid args `status` for command `set_issue_status`: unknown variant `done`, expected one of `open`, "
      "`fixed`, `cleared`, `ignored`",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(error_of(answers[i]), expected[i]);
  }
  // After six refusals the file is the same byte for byte.
  EXPECT_EQ(read_file_bytes(file), seeded);
  // One entry in the folder means that the two ids without a list got no file and that no
  // temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(issues), fs::directory_iterator()), 1);
}

// Setting the status an issue already has is still a change: a new time, came_back off, the
// file rewritten. With no scan in this run there is no cached outcome to patch, so the exports
// still have nothing to write.
TEST_F(DevIssueCommands, ChangeRewritesTheFileAndCreatesNoCacheEntry) {
  const fs::path report = root / "report.md";
  // The second change runs in the same session, so its list must already contain the first change.
  const auto answers = session({
      status_request(kScanned, "00000000000000a1", "open"),
      status_request(kScanned, "00000000000000d4", "ignored"),
      export_request("export_report", kScanned, report),
  });
  const auto first = list_of(answers[0]);
  const auto second = list_of(answers[1]);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);

  // This is 2024-05-01T09:07:33.5Z. The first issue was open before the request and stays open, so
  // a later time is what shows that the change was recorded.
  const UtcTime seeded_change{1'714'554'453, 500'000'000};
  EXPECT_EQ(first[0].status, IssueStatus::open);
  EXPECT_FALSE(first[0].came_back);
  EXPECT_GT(first[0].status_changed_at, seeded_change);
  EXPECT_EQ(second[2].status, IssueStatus::ignored);
  // Equal times are accepted here, since two commands in one run may read the same clock value.
  EXPECT_GE(second[2].status_changed_at, first[0].status_changed_at);
  // Changing the third issue must leave the other two records equal in every field to the previous
  // answer.
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);

  const auto stored = deserialize_issue_records(read_file_bytes(file));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, second);
  // Comparing bytes as well as records pins the layout: the file is exactly the indented form of
  // the last answer.
  EXPECT_EQ(read_file_bytes(file), serialize_issue_records_pretty(second));
  // The old file's +02:00 time is kept as the same instant and written back in UTC.
  EXPECT_NE(read_file_bytes(file).find("\"first_seen\": \"2024-04-01T06:00:00Z\""), std::string::npos);

  EXPECT_EQ(error_of(answers[2]), "Run a scan first.");
  // The export is refused before its target is created.
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(DevIssueCommands, FileThatCannotBeLoadedIsAnsweredAndLeftAlone) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The first text is 26 bytes long, and an early end is reported at the last byte read, hence
  // column 26. In the second, the appended space takes column 2 of the last line and the extra "["
  // column 3. The lone byte C3 starts a two-byte character that the quote does not continue, and
  // this is reported as a read error, not a parse error.
  const std::vector<Case> cases = {
      {"cut short", "[{\"id\": \"00000000000000a1\"", "parse " + file.string() + ": EOF while parsing an object at line 1 column 26"},
      {"second value", seeded + " []", "parse " + file.string() + ": trailing characters at line 36 column 3"},
      {"invalid UTF-8", "[\"\xC3\"]", "read " + file.string() + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Truncating matters because the cases share one file; the first is shorter than the seeded
    // bytes and would otherwise leave their tail in place.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto answers = session({status_request(kScanned, "00000000000000a1", "fixed")});
    EXPECT_EQ(error_of(answers[0]), c.error);
    // An unreadable list must not be replaced by a new one, since that would lose what the user
    // could still repair by hand.
    EXPECT_EQ(read_file_bytes(file), c.bytes);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
}

TEST_F(DevIssueCommands, IssuesStandingAsAFileIsAnEmptyListAndStays) {
  // The folder with its seeded file has to go first, so that a plain file can take its name.
  fs::remove_all(issues);
  std::ofstream(issues, std::ios::binary) << "not a folder";
  const auto answers = session({status_request(kScanned, "00000000000000a1", "fixed")});
  // A path below a plain file counts as no stored list, so the answer is the one for an unknown
  // issue instead of a read error.
  EXPECT_EQ(error_of(answers[0]), "That issue is not in this connection's list. Scan again.");
  EXPECT_EQ(read_file_bytes(issues), "not a folder");
}

// A FIFO, a folder or a link to an endless device where a stored file should be: every command that
// reads it answers at once that it is not a regular file, and what stands there stays.
TEST_F(DevIssueCommands, StoredFilesThatAreNotRegularAreRefusedUnread) {
  const fs::path connections = config / "connections.json";
  const std::string profile =
      R"({"id":"00000000-0000-0000-0000-000000000000","name":"n","engine":"postgres","host":"h","port":5432,)"
      R"("database":"d","username":"u"})";
  // These four commands all load connections.json. Saving and deleting are among them because they
  // read the stored list before they change it.
  const std::vector<std::string> profile_requests = {
      R"({"cmd":"list_connections","args":{}})",
      R"({"cmd":"run_scan","args":{"id":")" + std::string(kScanned) + R"("}})",
      R"({"cmd":"save_connection","args":{"profile":)" + profile + "}}",
      R"({"cmd":"delete_connection","args":{"id":")" + std::string(kScanned) + R"("}})",
  };
  const std::vector<std::string> issue_requests = {status_request(kScanned, "00000000000000a1", "fixed")};
  // Pairs a path with the requests that read it. The pointers refer to the two vectors above,
  // which outlive the loop.
  struct Place {
    fs::path path;
    const std::vector<std::string>* requests;
  };
  // Each function puts one kind of thing at the given path. The ASSERT_EQ in the fifo one returns
  // from the lambda alone, so the loop goes on after a failure there.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> things = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Place& place : {Place{connections, &profile_requests}, Place{file, &issue_requests}}) {
    for (const auto& [name, make] : things) {
      SCOPED_TRACE(place.path.filename().string() + " " + name);
      // Clears the seeded issue file on that path's first pass; a path that does not exist is no
      // error for remove_all.
      fs::remove_all(place.path);
      make(place.path);
      const auto answers = session(*place.requests);
      for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(error_of(answers[i]), "read " + place.path.string() + ": not a regular file");
      }
      // This check follows the link and finds a device, while symlink_status in the next one looks
      // at the link itself. Together they show that nothing was replaced or removed.
      EXPECT_FALSE(fs::is_regular_file(place.path));
      EXPECT_TRUE(fs::exists(fs::symlink_status(place.path)));
      // For a link this removes the link and leaves its target alone.
      fs::remove_all(place.path);
    }
  }
}

// Export targets a user may be steered to: a FIFO (or a link to one) would hang the export, and the
// window with it; a device is no file to save; a NUL would cut the path short and write elsewhere.
// Each is refused before anything is opened and leaves nothing behind.
TEST_F(DevIssueCommands, HostileExportTargetsAreRefused) {
  const fs::path snapshot = fs::path(TD_FIXTURES) / "analysis" / "postgres.snapshot.json";
  const fs::path fifo = root / "fifo.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, root / "to-fifo.md");
  const std::string nul_cut = (root / "nul.md").string();
  // The NUL is added as a one-character string because a literal would end at it. A C call given
  // this path would stop at "nul.md", which is why nul_cut is checked at the end.
  const std::string nul = nul_cut + std::string(1, '\0') + "/elsewhere";
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fifo.string(), "write " + fifo.string() + ": not a regular file"},
      {(root / "to-fifo.md").string(), "write " + (root / "to-fifo.md").string() + ": not a regular file"},
      {"/dev/full", "write /dev/full: not a regular file"},
      {nul, "write " + nul + ": the path contains a NUL character"},
  };
  // The first request shows that reading refuses a NUL too. The second must succeed: without an
  // opened snapshot the exports would answer "Run a scan first." and the target paths would go
  // untested.
  std::vector<std::string> lines = {R"({"cmd":"analyse_snapshot_file","args":{"path":)" +
                                    json_string(snapshot.string() + std::string(1, '\0') + "/x") + "}}",
                                    R"({"cmd":"analyse_snapshot_file","args":{"path":)" +
                                    json_string(snapshot.string()) + "}}"};
  // Three exports per case follow the two opening requests, so case i with command k is answer 2 +
  // 3 * i + k. The last one, i = 3 and k = 2, is answer 13 of 14.
  for (const Case& c : cases) {
    for (const char* cmd : {"export_report", "export_findings_csv", "export_snapshot"}) {
      lines.push_back(export_request(cmd, kNil, c.path));
    }
  }
  const auto answers = session(lines);
  ASSERT_EQ(answers.size(), 2 + 3 * cases.size());
  EXPECT_EQ(error_of(answers[0]),
            "read " + snapshot.string() + std::string(1, '\0') + "/x: the path contains a NUL character");
  ASSERT_NE(answers[1].find("value"), nullptr) << error_of(answers[1]);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(lines[2 + 3 * i + k]);
      EXPECT_EQ(error_of(answers[2 + 3 * i + k]), cases[i].error);
    }
  }
  EXPECT_FALSE(fs::exists(nul_cut));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // The config folder comes from SetUp and the other two from this test; a leftover temporary or
  // output file would show up here.
  EXPECT_EQ(left, (std::vector<std::string>{"config", "fifo.md", "to-fifo.md"}));
}

// An opened snapshot file is exported from the cache under the nil id with no issues.
TEST_F(DevIssueCommands, ExportsOfAnOpenedSnapshotFile) {
  const fs::path snapshot = fs::path(TD_FIXTURES) / "analysis" / "postgres.snapshot.json";
  const fs::path report = root / "report.md";
  const fs::path csv = root / "findings.csv";
  const fs::path nowhere = root / "gone" / "report.md";
  // The order matters: the first export runs before a snapshot is open and is refused, and the
  // same request succeeds at the end. The scanned id is refused even after the opening, because
  // its stored issues do not stand in for a scan outcome.
  const auto answers = session({
      export_request("export_findings_csv", kNil, csv),
      R"({"cmd":"analyse_snapshot_file","args":{"path":)" + json_string(snapshot.string()) + "}}",
      export_request("export_report", kScanned, report),
      export_request("export_report", kNil, nowhere),
      export_request("export_findings_csv", kNil, nowhere),
      export_request("export_report", kNil, report),
      export_request("export_findings_csv", kNil, csv),
  });
  EXPECT_EQ(error_of(answers[0]), "Run a scan first.");
  ASSERT_EQ(answers[1].find("value") != nullptr, true) << error_of(answers[1]);
  EXPECT_EQ(error_of(answers[2]), "Run a scan first.");
  // The parent folder is missing and the export does not create it, so the system's own error is
  // passed on.
  EXPECT_EQ(error_of(answers[3]), "write " + nowhere.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of(answers[4]), "write " + nowhere.string() + ": No such file or directory (os error 2)");
  for (std::size_t i : {5u, 6u}) {
    ASSERT_NE(answers[i].find("value"), nullptr) << error_of(answers[i]);
    // A successful export answers with a value that is present and null; a refused one has no
    // value at all.
    EXPECT_EQ(answers[i].find("value")->kind, json::Value::Kind::null);
  }

  const std::string text = read_file_bytes(report);
  const std::string database = answers[1].find("value")->find("snapshot")->find("database")->text;
  EXPECT_TRUE(text.starts_with("# Tunedesk report — " + database + "\n\n- **Engine:** PostgreSQL (")) << text;
  // With no issues there is no progress to report and no cleared section.
  EXPECT_EQ(text.find("**Progress:**"), std::string::npos);
  EXPECT_EQ(text.find("## Cleared"), std::string::npos);
  EXPECT_TRUE(text.ends_with("before running it._\n"));

  // Every finding's row, and no other, with an empty Status cell.
  const std::string rows = read_file_bytes(csv);
  const std::size_t findings = answers[1].find("value")->find("result")->find("findings")->items.size();
  // Without a finding the loop below would check nothing and still pass.
  ASSERT_GT(findings, 0u);
  std::size_t row_starts = 0;
  // A row is recognised by a line break followed by an opening quote. The header has no line break
  // before it and is not counted.
  for (std::size_t at = rows.find("\r\n\""); at != std::string::npos; at = rows.find("\r\n\"", at + 1)) {
    ++row_starts;
    std::string start(1, '"');
    start += json::format_u64(row_starts);
    start += "\",\"\",";
    // Skipping two bytes passes the CR and LF. The first row must then begin with "1","", where
    // the empty second cell is the Status.
    EXPECT_EQ(rows.compare(at + 2, start.size(), start), 0) << rows.substr(at + 2, 40);
  }
  EXPECT_EQ(row_starts, findings);
}

}  // namespace
}  // namespace td
