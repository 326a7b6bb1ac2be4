/*
 * Checks how issue lists are stored on disk, one JSON file per connection id under the config
 * folder. Saving creates the missing folders and writes the whole list, loading reads it back, and
 * deleting removes the file. A missing file means an empty list, while one that is there but
 * cannot be read is an error and stays unchanged.
 */
#include "issues/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_mode.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using ::td::testing::HasError;
using ::td::testing::HasValue;
using ::td::testing::IsOk;
using ::td::testing::mode_of;
using ::td::testing::read_file_bytes;
using ::td::testing::write_file_bytes;

// The sixteen bytes in order give the file name in SetUp, in lower case with hyphens after bytes
// 4, 6, 8 and 10.
constexpr Uuid kId{{0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x46, 0x78, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};

// Chosen to exercise the writer: quotes inside the title, no object, and times with no fraction,
// with milliseconds and with nanoseconds.
IssueRecord sample() {
  return {.id = "0123456789abcdef", .rule_id = "PG.SEQ_SCAN", .title = "Sequential scans on \"orders\"",
          .object = std::nullopt, .severity = Severity::medium, .status = IssueStatus::fixed,
          .first_seen = {1'714'554'420, 0}, .last_seen = {1'714'554'420, 120'000'000},
          .status_changed_at = {1'714'640'820, 5}, .came_back = true};
}

// SetUp works out the paths but creates neither the config folder nor the file, so a test that
// needs them makes them itself.
class IssueStore : public ::testing::Test {
 protected:
  testing::TempFolder folder{"issues-store"};

  void SetUp() override {
    root = folder.path();
    config = root / "io.quarl.tunedesk";
    file = config / "issues" / "abcdef01-2345-4678-89ab-cdef01234567.json";
  }

  fs::path root, config, file;
};

TEST_F(IssueStore, PathIsTheFormattedIdUnderIssues) { EXPECT_EQ(issues_path(config, kId), file); }

TEST_F(IssueStore, MissingFileOrFolderIsAnEmptyListAndCreatesNothing) {
  EXPECT_THAT(load_issues(config, kId), HasValue(std::vector<IssueRecord>{}));
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(IssueStore, SaveWritesThePrivateIndentedFileThatLoadsBack) {
  ASSERT_THAT(save_issues(config, kId, {sample()}), IsOk());
  // The fraction is as short as its value allows in groups of three digits: 0 ns writes none,
  // 120,000,000 ns writes .120 and 5 ns writes .000000005. No line break follows the last bracket.
  EXPECT_EQ(read_file_bytes(file),
            "[\n"
            "  {\n"
            "    \"id\": \"0123456789abcdef\",\n"
            "    \"rule_id\": \"PG.SEQ_SCAN\",\n"
            "    \"title\": \"Sequential scans on \\\"orders\\\"\",\n"
            "    \"object\": null,\n"
            "    \"severity\": \"medium\",\n"
            "    \"status\": \"fixed\",\n"
            "    \"first_seen\": \"2024-05-01T09:07:00Z\",\n"
            "    \"last_seen\": \"2024-05-01T09:07:00.120Z\",\n"
            "    \"status_changed_at\": \"2024-05-02T09:07:00.000000005Z\",\n"
            "    \"came_back\": true\n"
            "  }\n"
            "]");
  // The folder and the file are open to their owner alone.
  EXPECT_EQ(mode_of(config / "issues"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  EXPECT_THAT(load_issues(config, kId), HasValue(std::vector{sample()}));

  // Saving an empty list replaces the old content with "[]" and keeps the file.
  ASSERT_THAT(save_issues(config, kId, {}), IsOk());
  EXPECT_EQ(read_file_bytes(file), "[]");
}

TEST_F(IssueStore, AFileThatCannotBeReadIsAnErrorAndStaysAsItWas) {
  fs::create_directories(file.parent_path());
  const std::string path = file.string();
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The missing field is known at the closing brace, byte 11. In the second text the stray x is
  // byte 4. Bad UTF-8 is reported as a read error, without a position.
  const Case cases[] = {
      {"[{\"id\":\"a\"}]", "parse " + path + ": missing field `rule_id` at line 1 column 11"},
      {"[] x", "parse " + path + ": trailing characters at line 1 column 4"},
      {"[\"\xff\"]", "read " + path + ": stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    write_file_bytes(file, c.bytes);
    EXPECT_THAT(load_issues(config, kId), HasError(c.error));
    EXPECT_EQ(read_file_bytes(file), c.bytes);
  }

  fs::remove(file);
  // A folder in the file's place is refused, unlike a missing file, which reads as empty.
  fs::create_directory(file);
  EXPECT_THAT(load_issues(config, kId), HasError("read " + path + ": not a regular file"));
}

TEST_F(IssueStore, IssuesStandingAsAFileReadsEmptyAndRefusesTheSave) {
  fs::create_directories(config);
  write_file_bytes(config / "issues", "not a folder");
  // Loading treats the blocked folder as having no lists, but saving needs to create it and must
  // report the failure without overwriting what is there.
  EXPECT_THAT(load_issues(config, kId), HasValue(std::vector<IssueRecord>{}));
  EXPECT_THAT(save_issues(config, kId, {sample()}),
              HasError("create " + (config / "issues").string() + ": File exists (os error 17)"));
  EXPECT_EQ(read_file_bytes(config / "issues"), "not a folder");
}

TEST_F(IssueStore, DeleteRemovesTheFileAndIgnoresOneThatIsMissing) {
  ASSERT_THAT(save_issues(config, kId, {sample()}), IsOk());
  delete_issues(config, kId);
  EXPECT_FALSE(fs::exists(file));
  // The file is already gone here, and in the next call the config folder does not exist either;
  // both calls must simply return.
  delete_issues(config, kId);
  delete_issues(root / "nowhere", kId);
}

}  // namespace
}  // namespace td
