// Two processes on one configuration folder, as the window and tunedesk-dev (or two windows) may
// run: every change either of them answered as saved must be in the files afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/issue_record.h"
#include "json/text.h"
#include "json/value.h"
#include "profiles/profile_json.h"
#include "profiles/uuid_text.h"
#include "support/dev_commands.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace td {
namespace {

namespace fs = std::filesystem;
using ::td::testing::error_of;
using ::td::testing::ok;
using ::td::testing::read_file_bytes;

// Both processes send status changes for this connection, so they write the same issue file. The
// test creates that file but no profile under this id.
constexpr std::string_view kConnection = "5ca10000-0000-4000-8000-000000000001";
// A round gives two requests, so one process sends 300 lines, and the two together are expected to
// leave 300 new connections.
constexpr int kRounds = 150;

std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// One process's work: status changes of its own issue, each followed by a new connection.
std::vector<std::string> requests_of(std::string_view issue, std::string_view name) {
  // Round i takes statuses[i % 3], so two rounds in a row ask for different statuses. The last
  // round, 149, gives 149 % 3 = 2 and leaves the issue "open".
  const char* statuses[] = {"fixed", "ignored", "open"};
  std::vector<std::string> lines;
  for (int i = 0; i < kRounds; ++i) {
    lines.push_back(R"({"cmd":"set_issue_status","args":{"id":")" + std::string(kConnection) +
                    R"(","issueId":)" + json_string(issue) + R"(,"status":")" + statuses[i % 3] + R"("}})");
    // The nil id asks for a new connection, so a save adds an entry to connections.json instead of
    // replacing one.
    lines.push_back(R"({"cmd":"save_connection","args":{"profile":{"id":"00000000-0000-0000-0000-000000000000",)"
                    R"("name":)" +
                    json_string(std::string(name) + " " + std::to_string(i)) +
                    R"(,"engine":"postgres","host":"h","port":5432,"database":"d","username":"u"}}})");
  }
  return lines;
}

std::string compact(const json::Value& value) {
  std::string out;
  json::write_value(out, value);
  return out;
}

// What one process was told: the record of its issue after its last change, and the ids of the
// connections it saved.
struct Told {
  // Stays empty when no answer held the issue; the test asserts on that before it compares the
  // record with the file.
  std::optional<IssueRecord> issue;
  std::vector<Uuid> saved;
};

// Pairs answers with requests by position: even indexes answer a status change, odd ones a saved
// connection, in the order requests_of() wrote them.
Told told(const ::td::testing::CommandsRun& run, std::string_view issue) {
  Told out;
  EXPECT_EQ(run.run.exit_code, 0) << run.run.err;
  EXPECT_EQ(run.envelopes.size(), 2u * kRounds);
  for (std::size_t i = 0; i < run.envelopes.size(); ++i) {
    const json::Value& envelope = run.envelopes[i];
    // A refused request fails the test, but nothing is recorded for it, so the files are compared
    // with the answered changes alone.
    if (!ok(envelope)) {
      ADD_FAILURE() << "answer " << i << ": " << error_of(envelope);
      continue;
    }
    const std::string value = compact(*envelope.find("value"));
    if (i % 2 == 0) {
      auto list = deserialize_issue_records(value);
      if (!list) {
        ADD_FAILURE() << list.error();
        continue;
      }
      for (IssueRecord& r : *list) {
        // The answer lists the other process's issue too, hence the match on the id. Later answers
        // overwrite earlier ones, which leaves the record after the last change.
        if (r.id == issue) out.issue = std::move(r);
      }
    } else {
      auto profile = deserialize_connection_profile(value);
      if (!profile) {
        ADD_FAILURE() << profile.error();
        continue;
      }
      out.saved.push_back(profile->id);
    }
  }
  return out;
}

TEST(TwoProcesses, NoChangeAnsweredAsSavedIsLost) {
  testing::TempFolder folder{"two-processes"};
  const fs::path config = folder.path() / "config";
  const fs::path issues = config / "issues";
  const fs::path file = issues / (std::string(kConnection) + ".json");
  fs::create_directories(issues);
  // The temporary stream closes the file at the end of this statement, before either process can
  // open it.
  std::ofstream(file, std::ios::binary) << read_file_bytes(fs::path(TD_FIXTURES) / "issues" / "three.json");
  ::setenv("TUNEDESK_CONFIG_DIR", config.c_str(), 1);

  // The processes change different issues of one file, so a process that wrote back a stale copy
  // of the list would undo the other's change.
  const auto first_lines = requests_of("00000000000000a1", "first");
  const auto second_lines = requests_of("00000000000000d4", "second");
  ::td::testing::CommandsRun first, second;
  {
    // Each thread fills its own result, and both are joined before the results are read, so no
    // lock is needed.
    std::thread a([&] { first = ::td::testing::run_commands(first_lines); });
    std::thread b([&] { second = ::td::testing::run_commands(second_lines); });
    a.join();
    b.join();
  }
  const Told first_told = told(first, "00000000000000a1");
  const Told second_told = told(second, "00000000000000d4");

  const auto stored = deserialize_issue_records(read_file_bytes(file));
  ASSERT_TRUE(stored) << stored.error();
  for (const Told* t : {&first_told, &second_told}) {
    ASSERT_TRUE(t->issue.has_value());
    const auto at = std::ranges::find(*stored, t->issue->id, &IssueRecord::id);
    ASSERT_NE(at, stored->end());
    // The whole record is compared, not just its status.
    EXPECT_EQ(*at, *t->issue) << "the last change answered for " << t->issue->id << " is not in the file";
  }

  const auto profiles = deserialize_connection_profiles(read_file_bytes(config / "connections.json"));
  ASSERT_TRUE(profiles) << profiles.error();
  std::size_t missing = 0;
  for (const Told* t : {&first_told, &second_told}) {
    for (const Uuid& id : t->saved) {
      if (std::ranges::find(*profiles, id, &ConnectionProfile::id) == profiles->end()) ++missing;
    }
  }
  EXPECT_EQ(missing, 0u) << "connections answered as saved are missing from connections.json";
  // The loop above finds lost entries; the size also rules out duplicates and strangers, with 150
  // + 150 = 300 when every save succeeded.
  EXPECT_EQ(profiles->size(), first_told.saved.size() + second_told.saved.size());
  EXPECT_FALSE(fs::exists(config / "connections.json.tmp"));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

}  // namespace
}  // namespace td
