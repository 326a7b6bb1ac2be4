// tunedesk-dev commands driven as a script would drive it: one request a line on standard input,
// one envelope a line back, one process keeping its scan cache across requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/text.h"
#include "json/value.h"
#include "support/dev_commands.h"
#include "support/files.h"

namespace td {
namespace {

using ::td::testing::error_of;
using ::td::testing::ok;

constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

// Each case has a folder of its own, with the configuration folder inside it. The variable is set
// in this process and the tool inherits it, so it must be set before session starts the tool.
class DevCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/td-dev-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("TUNEDESK_CONFIG_DIR", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The envelopes, one per output line.
  std::vector<json::Value> session(const std::vector<std::string>& lines) {
    // Each call starts a new process, so nothing opened in one call is known to the next. Requests
    // that depend on each other belong in one list.
    const auto [run, out] = ::td::testing::run_commands(lines);
    // The cases below send refused requests too, and these must still leave the exit code at 0 and
    // standard error empty.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
    return out;
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  static std::string quoted(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
  }
  static std::string open_request(const std::string& path) {
    return R"({"cmd":"analyse_snapshot_file","args":{"path":)" + quoted(path) + "}}";
  }
  static std::string export_request(std::string_view id, const std::string& path) {
    return R"({"cmd":"export_snapshot","args":{"id":")" + std::string(id) + R"(","path":)" + quoted(path) + "}}";
  }

  // An envelope without a value gives an empty list, and two empty lists compare equal, so a
  // caller has to check separately that there are findings.
  static std::vector<std::string> finding_ids(const json::Value& envelope) {
    std::vector<std::string> ids;
    const json::Value* value = envelope.find("value");
    if (value == nullptr) return ids;
    for (const auto& f : value->find("result")->find("findings")->items) ids.push_back(f.find("id")->text);
    return ids;
  }
  static std::string database_of(const json::Value& envelope) {
    return envelope.find("value")->find("snapshot")->find("database")->text;
  }

  std::filesystem::path dir_;
};

std::string fixture(std::string_view name) {
  return ::td::testing::read_file_bytes(std::string(TD_FIXTURES) + "/analysis/" + std::string(name));
}

// Changes the first occurrence. A text that is not found fails the test, since the case would
// otherwise run on an unaltered fixture.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct OpenCase {
  std::string name;
  std::string bytes;
  std::string error;  // empty when the file opens
  std::string path{};  // empty: `bytes` written to a file
};

// Each file is opened after a good one, whose snapshot must still be the one exported afterwards
// when the file is refused.
TEST_F(DevCommands, OpeningSnapshotFiles) {
  const std::string good = fixture("postgres.snapshot.json");
  const std::string other = fixture("sql_server.snapshot.json");
  const std::size_t lines = static_cast<std::size_t>(std::count(good.begin(), good.end(), '\n')) + 1;
  // The two format 2 cases fix the order of the checks: with the keys intact the version is
  // reported, but with `database` renamed the missing field comes first. In the UTF-8 case the
  // byte C3 calls for a continuation byte, which S is not.
  const std::vector<OpenCase> cases = {
      {"byte-order mark", "\xEF\xBB\xBF" + other, "this is not a snapshot file: expected value at line 1 column 1"},
      {"trailing line feed", other + "\n", ""},
      {"trailing text", good + "\nx",
       "this is not a snapshot file: trailing characters at line " + json::format_u64(lines + 1) + " column 1"},
      {"format 2", replaced(good, "\"schema_version\": 1", "\"schema_version\": 2"),
       "This snapshot was written by a different version of the app (format 2 against 1). Re-collect it with this "
       "version."},
      {"format 2 missing a key", replaced(replaced(good, "\"schema_version\": 1", "\"schema_version\": 2"), "\"database\":", "\"databasX\":"),
       "this is not a snapshot file: missing field `database` at line " + json::format_u64(lines) + " column 1"},
      {"invalid UTF-8", replaced(good, "PostgreSQL", "Postgre\xC3SQL"), "stream did not contain valid UTF-8"},
      {"missing file", "", "No such file or directory (os error 2)", (dir_ / "absent.json").string()},
      {"folder", "", "not a regular file", dir_.string()},
      {"endless device", "", "not a regular file", "/dev/zero"},
  };
  const std::string first = write("first.json", good);
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.empty() ? write("case.json", c.bytes) : c.path;
    const std::string exported = (dir_ / "exported.json").string();
    const auto answers = session({open_request(first), open_request(path), export_request(kNil, exported)});
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_TRUE(ok(answers[0])) << error_of(answers[0]);
    if (c.error.empty()) {
      EXPECT_TRUE(ok(answers[1])) << error_of(answers[1]);
      // The expected bytes lack the line feed that was added to the opened file, so export does
      // not hand back the file as read. A new accepted case must be built from `other` as well.
      EXPECT_EQ(::td::testing::read_file_bytes(exported), other);
      continue;
    }
    // Complaints about the content begin with "this" or "This" and stand alone; failures to read
    // carry the path, as in "read /dev/zero: not a regular file".
    const std::string prefix = c.error.starts_with("this") || c.error.starts_with("This") ? "" : "read " + path + ": ";
    EXPECT_EQ(error_of(answers[1]), prefix + c.error);
    EXPECT_EQ(::td::testing::read_file_bytes(exported), good) << "a refused file replaced the opened one";
  }
}

TEST_F(DevCommands, ExportingSnapshots) {
  const std::string pg = write("pg.json", fixture("postgres.snapshot.json"));
  const std::string ms = write("ms.json", fixture("sql_server.snapshot.json"));
  const std::string exported = (dir_ / "exported.json").string();
  const std::string unwritable = (dir_ / "no-such-folder" / "x.json").string();
  // The order matters: the first export must come before any open, and the reopening must follow
  // the one export that succeeds, answer 5.
  const auto answers = session({
      export_request(kNil, exported),
      open_request(pg),
      open_request(ms),
      export_request("67e55044-10b1-426f-9247-bb680e5fe0c8", exported),
      export_request(kNil, unwritable),
      export_request(kNil, exported),
      open_request(exported),
  });
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(error_of(answers[0]), "Run a scan first.");
  ASSERT_TRUE(ok(answers[2])) << error_of(answers[2]);
  // A snapshot is open by now, so the refusal is due to the id: an unknown one must not fall back
  // to the opened snapshot.
  EXPECT_EQ(error_of(answers[3]), "Run a scan first.");
  EXPECT_EQ(error_of(answers[4]), "write " + unwritable + ": No such file or directory (os error 2)");
  EXPECT_EQ(answers[5].find("value")->kind, json::Value::Kind::null);
  ASSERT_TRUE(ok(answers[6])) << error_of(answers[6]);

  // The second open replaced the first, and its export reopens to the same findings.
  EXPECT_EQ(database_of(answers[6]), database_of(answers[2]));
  // Were the two names equal, the check above would pass even if the second open had changed
  // nothing.
  EXPECT_NE(database_of(answers[1]), database_of(answers[2]));
  EXPECT_FALSE(finding_ids(answers[2]).empty());
  EXPECT_EQ(finding_ids(answers[6]), finding_ids(answers[2]));
  EXPECT_EQ(answers[6].find("value")->find("issues")->items.size(), 0u);
  EXPECT_EQ(::td::testing::read_file_bytes(exported), fixture("sql_server.snapshot.json"));
}

TEST_F(DevCommands, SessionAnswersEveryLineInOrder) {
  const auto answers = session({
      R"({"cmd":"run_scan","args":{"id":"abc"}})",
      R"({"cmd": "analyse_snapshot_file"})",
      "{not json",
      R"({"cmd":"drop_database","args":{}})",
      "",
      R"({"args":{}})",
      R"({"cmd":"export_report","args":{"id":"00000000-0000-0000-0000-000000000000","path":"/nowhere","x":[1,2]}})",
  });
  const std::vector<std::string> expected = {
      "invalid args `id` for command `run_scan`: UUID parsing failed: expected 32, 36, 38 or 45 characters, found 3",
      "invalid args `path` for command `analyse_snapshot_file`: command analyse_snapshot_file missing required key path",
      "invalid request: key must be a string at line 1 column 2",
      "Command drop_database not found",
      "invalid request: expected an object with a string `cmd`",
      "Run a scan first.",
  };
  // Seven lines went in and six answers are expected, because the empty line gets none. After it,
  // answer i belongs to line i + 1, both counted from 0.
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ok(answers[i]));
    EXPECT_EQ(error_of(answers[i]), expected[i]);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "config"));
  // The mask drops bits such as a set-group-ID inherited from the parent folder; what remains must
  // be 0700.
  EXPECT_EQ(std::filesystem::status(dir_ / "config").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace td
