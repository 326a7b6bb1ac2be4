// The real window against the live PostgreSQL of the test run: a saved connection tested, scanned,
// exported and its issues marked from the page, with the files the core writes checked on disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "commands/command.h"
#include "e2e/harness.h"
#include "engine/live_postgres.h"
#include "json/value.h"
#include "profiles/uuid_text.h"
#include "support/files.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td::e2e {
namespace {

namespace fs = std::filesystem;
using td::testing::IsOk;
using ::testing::HasSubstr;
using td::testing::HasValue;

constexpr const char* TITLE = "Quarl Tunedesk";
constexpr const char* TEST_BUTTON = ".target .buttons button:first-child";
constexpr const char* SCAN_BUTTON = ".target .buttons button.primary";
constexpr const char* NOTICE = ".target .banner.success";
constexpr const char* LOOSE = "public.loose has no primary key";

std::string js_string(std::string_view text) { return *answer_text(text); }

// A database of the test's own with one table that has no primary key, dropped at the end. It has
// no statement statistics: their findings come and go with the run's timings, and their absence
// gives every scan a note with a remedy.
class LooseTableDatabase {
 public:
  explicit LooseTableDatabase(const td::testing::LivePostgres& pg) : name_("td_e2e_" + std::to_string(::getpid())) {
    control_ = td::testing::admin_connect(pg, pg.database);
    td::testing::exec(control_.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    td::testing::exec(control_.get(), "CREATE DATABASE " + name_);
    auto admin = td::testing::admin_connect(pg, name_);
    td::testing::exec(admin.get(), "DROP EXTENSION IF EXISTS pg_stat_statements");
    td::testing::exec(admin.get(),
                      "CREATE TABLE loose (v int); INSERT INTO loose SELECT g FROM generate_series(1, 20000) g;"
                      "ANALYZE loose");
  }
  ~LooseTableDatabase() { td::testing::exec(control_.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  std::string name_;
  td::testing::RawConn control_;
};

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_E2E();
    TD_REQUIRE_LIVE_POSTGRES(found);
    pg = found;
    db.emplace(pg);
    profile = td::testing::live_profile(pg, pg.port);
    profile.id = *parse_uuid("8d3e5b2a-6c1f-4e7a-9b0d-2f4a6c8e1b3d");
    profile.database = db->name();
    ASSERT_THAT(desk.start_keyring(), IsOk());
    ASSERT_THAT(desk.save_connections({profile}), IsOk());
    ASSERT_THAT(desk.save_password(profile, pg.password), IsOk());
    auto started = Driver::start(desk);
    ASSERT_THAT(started, IsOk());
    driver.emplace(std::move(*started));
    // The saved connection is selected at start.
    ASSERT_THAT(driver->shown_text(".target .unscanned h2"), HasValue(std::string("Not scanned yet")));
  }

  // The text of `selector` once `ok` holds for it; the last text seen in the failure.
  Result<std::string> text_once(const std::string& selector, const std::function<bool(const std::string&)>& ok) {
    std::string last = "(nothing shown)";
    for (int i = 0; i < 300; ++i) {
      if (auto text = driver->shown_text(selector, 100ms)) {
        if (ok(*text)) return *text;
        last = *text;
      }
      std::this_thread::sleep_for(100ms);
    }
    return fail(selector + " still shows " + last);
  }
  Result<std::string> text_is(const std::string& selector, const std::string& want) {
    return text_once(selector, [&](const std::string& t) { return t == want; });
  }

  // The id of the finding whose card carries `title`, once one is shown (after a scan).
  Result<std::string> finding_id(const std::string& title) {
    for (int i = 0; i < 300; ++i) {
      const json::Value id = TRY(driver->execute(
          "for (const e of document.querySelectorAll('.entry')) {\n"
          "  const t = e.querySelector('.title');\n"
          "  if (t && t.textContent === " + js_string(title) + ") return e.id.slice('finding-'.length);\n"
          "}\n"
          "return null;"));
      if (id.kind == json::Value::Kind::string) return id.text;
      std::this_thread::sleep_for(100ms);
    }
    return fail("no card titled " + title);
  }
  static std::string card(const std::string& id) { return "[id=" + js_string("finding-" + id) + "]"; }

  // The stored issue of `id` in the connection's issue file, once `ok` holds for it.
  Result<json::Value> stored_issue(const std::string& id, const std::function<bool(const json::Value&)>& ok) {
    const fs::path file = desk.config_dir() / "issues" / (format_uuid(profile.id) + ".json");
    std::string last = "(no file)";
    for (int i = 0; i < 100; ++i) {
      if (auto text = td::testing::read_file(file)) {
        last = *text;
        if (auto list = json::parse_value(*text)) {
          for (const json::Value& issue : list->items) {
            const json::Value* issue_id = issue.find("id");
            if (issue_id != nullptr && issue_id->text == id && ok(issue)) return issue;
          }
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return fail(file.string() + " holds " + last);
  }

  Status save_screenshot_as(const std::string& name) {
    TRY_STATUS(driver->execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(null)));"));
    const std::string window = TRY(find_window(desk.env, TITLE));
    return save_screenshot(desk.env, window, artefacts() / name);
  }

  td::testing::LivePostgres pg;
  std::optional<LooseTableDatabase> db;
  ConnectionProfile profile;
  Desk desk;
  std::optional<Driver> driver;
};

// Test, scan and the report through the real save chooser; then the same connection, moved to a
// port nobody listens on, fails its test and the pane shows the help next to the scan's notes.
TEST_F(LiveWindowTest, ASavedConnectionIsTestedScannedAndExportedFromThePane) {
  ASSERT_THAT(driver->click(TEST_BUTTON), IsOk());
  EXPECT_THAT(text_once(NOTICE, [](const std::string& t) { return t.starts_with("Connected to PostgreSQL"); }), IsOk());

  ASSERT_THAT(driver->click(SCAN_BUTTON), IsOk());
  EXPECT_THAT(finding_id(LOOSE), IsOk());
  EXPECT_THAT(text_is(".target h1", profile.name), IsOk());

  const fs::path report = desk.root() / "home/loose-report.md";
  ASSERT_THAT(driver->click(".target .buttons button[title^='Every finding']"), IsOk());
  const auto chooser = find_window(desk.env, "Save");
  ASSERT_THAT(chooser, IsOk());
  ASSERT_THAT(press_keys(desk.env, *chooser, {"ctrl+a"}), IsOk());
  ASSERT_THAT(type_text(desk.env, *chooser, report.string()), IsOk());
  ASSERT_THAT(press_keys(desk.env, *chooser, {"Return"}), IsOk());
  EXPECT_THAT(text_is(NOTICE, "Report written to " + report.string()), IsOk());
  const std::string written = td::testing::read_file(report).value_or("");
  EXPECT_EQ(written.substr(0, written.find('\n')), "# Tunedesk report — " + db->name());

  // Commands read the profile afresh, so the move takes effect without the page knowing.
  ConnectionProfile moved = profile;
  moved.port = td::testing::closed_port();
  ASSERT_THAT(desk.save_connections({moved}), IsOk());
  ASSERT_THAT(driver->click(TEST_BUTTON), IsOk());
  EXPECT_THAT(text_is(".target section.help h3",
                      "Nothing is accepting connections on " + moved.host + ":" + std::to_string(moved.port) + "."),
              IsOk());
  const auto notes = driver->shown_text(".target .banner.warning.notes");
  ASSERT_THAT(notes, IsOk()) << "the scan's notes went";
  EXPECT_THAT(*notes, HasSubstr("slow query statistics:"));
  EXPECT_THAT(driver->shown_text(".target .entry .title"), IsOk()) << "the findings went";
  EXPECT_THAT(save_screenshot_as("target-pane-notes-and-diagnosis.png"), IsOk());
}

// Marking an issue fixed writes the issue file; a scan that still finds it shows it came back.
TEST_F(LiveWindowTest, AnIssueMarkedFixedComesBackWhileItStillFires) {
  ASSERT_THAT(driver->click(SCAN_BUTTON), IsOk());
  const auto id = finding_id(LOOSE);
  ASSERT_THAT(id, IsOk());
  EXPECT_THAT(stored_issue(*id, [](const json::Value& i) { return i.find("status")->text == "open"; }), IsOk());

  ASSERT_THAT(driver->click(card(*id) + " button.head"), IsOk());
  ASSERT_THAT(text_is(card(*id) + " .status-box button.primary", "Mark as fixed"), IsOk());
  ASSERT_THAT(driver->click(card(*id) + " .status-box button.primary"), IsOk());
  EXPECT_THAT(stored_issue(*id, [](const json::Value& i) { return i.find("status")->text == "fixed"; }), IsOk());

  ASSERT_THAT(driver->click(SCAN_BUTTON), IsOk());
  EXPECT_THAT(text_is(NOTICE, "Scan complete. 0 issue(s) cleared since the last scan, 1 came back."), IsOk());
  EXPECT_THAT(text_is(card(*id) + " .mark.came_back", "Came back"), IsOk());
  const auto back = stored_issue(*id, [](const json::Value& i) { return i.find("came_back")->boolean; });
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->find("status")->text, "open");
}

// A scan held up by a lock waits out its 30 s query time-out; closing the window meanwhile ends
// the process at once with 0, since nothing joins the scan's thread.
TEST_F(LiveWindowTest, ClosingDuringAScanHeldByALockEndsWith0AtOnce) {
  auto holder = td::testing::admin_connect(pg, db->name());
  td::testing::exec(holder.get(), "BEGIN");
  td::testing::exec(holder.get(), "LOCK TABLE loose IN ACCESS EXCLUSIVE MODE");
  ASSERT_THAT(driver->click(SCAN_BUTTON), IsOk());
  auto watcher = td::testing::admin_connect(pg, pg.database);
  std::string waiting;
  for (int i = 0; i < 200 && waiting != "1"; ++i) {
    std::this_thread::sleep_for(100ms);
    waiting = td::testing::exec(watcher.get(),
                                "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db->name() +
                                    "' AND application_name = 'Quarl Tunedesk' AND wait_event_type = 'Lock'");
  }
  ASSERT_EQ(waiting, "1") << "the scan never waited on the lock";

  const auto window = find_window(desk.env, TITLE);
  ASSERT_THAT(window, IsOk());
  ASSERT_THAT(close_window(desk.env, *window), IsOk());
  EXPECT_EQ(driver->program_exit(2s), 0);
}

}  // namespace
}  // namespace td::e2e
