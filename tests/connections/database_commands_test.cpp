// The connection, scan and fix commands driven through tunedesk-dev commands, as the page would
// drive them: against the live PostgreSQL of the test run and the real keychain, each test with a
// configuration folder of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/live_postgres.h"
#include "json/text.h"
#include "json/value.h"
#include "platform/keyring_env.h"
#include "profiles/passwords.h"
#include "profiles/profile_json.h"
#include "profiles/uuid_text.h"
#include "support/bare_bus.h"
#include "support/dev_commands.h"
#include "support/files.h"
#include "support/loopback_socket.h"


namespace td {
namespace {

using ::td::testing::error_of;
using ::td::testing::ok;
using ::td::testing::read_file;
using ::td::testing::read_file_bytes;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The id a profile carries before its first save; the save command answers with a new one in its
// place.
constexpr std::string_view kNil = "00000000-0000-0000-0000-000000000000";

// The result brings its own quotes and escapes, so callers splice it in as a complete JSON value
// and put no quotes around it.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// args must already be a JSON object as text. The command name is inserted unescaped, so it has to
// be plain.
std::string request(std::string_view cmd, const std::string& args) {
  return R"({"cmd":")" + std::string(cmd) + R"(","args":)" + args + "}";
}

// The extra text is spliced in right after the id, so it is either empty or starts with a comma:
// ,"path":"/x" gives {"id":"...","path":"/x"}.
std::string with_id(std::string_view cmd, std::string_view id, const std::string& more = "") {
  return request(cmd, R"({"id":")" + std::string(id) + "\"" + more + "}");
}

// No password becomes null and an empty one becomes "". The command tells them apart: null leaves
// the stored password alone, "" replaces it.
std::string save_request(const ConnectionProfile& profile, const std::optional<std::string>& password) {
  return request("save_connection", R"({"profile":)" + serialize_connection_profile(profile) +
                                        R"(,"password":)" + (password ? json_text(*password) : "null") + "}");
}

// Returns a reference into the envelope, so the envelope has to outlive it; callers keep the
// answer in a variable of their own. For a refused request the failure is recorded with its error
// text, and the shared null value lets the test go on.
const json::Value& value_of(const json::Value& envelope) {
  static const json::Value none;
  const json::Value* v = envelope.find("value");
  EXPECT_NE(v, nullptr) << error_of(envelope);
  return v == nullptr ? none : *v;
}

// Keeps the order in which the members are held, so comparing with an expected list checks the
// order of the keys as well as their names.
std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.members) keys.push_back(k);
  return keys;
}

// Follows result, findings and id without checking them, so it may only be given the outcome of a
// request that succeeded.
std::vector<std::string> finding_ids(const json::Value& outcome) {
  std::vector<std::string> ids;
  for (const auto& f : outcome.find("result")->find("findings")->items) ids.push_back(f.find("id")->text);
  return ids;
}

// A folder of its own for one test: the configuration folder lives in it, and the passwords the
// test saves are removed from the keychain afterwards.
class DatabaseCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/td-db-commands-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test works in a folder that
    // was not made.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Only the path is set here. A test that puts something into the configuration folder before a
    // command has made it creates the directories itself.
    config_ = dir_ / "config";
    ::setenv("TUNEDESK_CONFIG_DIR", config_.c_str(), 1);
  }
  void TearDown() override {
    // Keychain entries live outside the temporary folder and would outlast it. The result is
    // dropped because a saved connection need not have a password entry.
    for (const Uuid& id : saved_) (void)delete_password(id);
    std::filesystem::remove_all(dir_);
  }

  // The envelopes of one tunedesk-dev commands process, one per request.
  std::vector<json::Value> session(const std::vector<std::string>& lines) {
    // All lines go to one process. The scan outcome that the exports write is held by that
    // process, so a scan and the exports that need it belong in the same call.
    auto [run, out] = ::td::testing::run_commands(lines);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(out.size(), lines.size()) << run.err;
    // When the process answered too little, the list is filled up with empty values, so that
    // indexing by request stays in range after the failure above.
    out.resize(lines.size());
    return out;
  }
  json::Value one(const std::string& line) { return session({line}).front(); }

  // Saves through the command and answers the profile with the id it was given.
  ConnectionProfile save(ConnectionProfile profile, const std::optional<std::string>& password) {
    const json::Value answer = one(save_request(profile, password));
    EXPECT_TRUE(ok(answer)) << error_of(answer);
    // After a failure the caller gets its own profile back, with the id it came with and nothing
    // noted for TearDown.
    if (!ok(answer)) return profile;
    auto saved = deserialize_connection_profile_value(value_of(answer));
    EXPECT_TRUE(saved) << saved.error();
    if (!saved) return profile;
    saved_.push_back(saved->id);
    return *saved;
  }

  // Mirrors where the commands keep the issues of a connection: issues/<id>.json below the
  // configuration folder.
  std::filesystem::path issue_file(const Uuid& id) const { return config_ / "issues" / (format_uuid(id) + ".json"); }
  // Empty when there is no file, which differs from a file holding an empty list.
  std::optional<std::string> stored_profiles() const { return read_file(config_ / "connections.json"); }

  std::filesystem::path dir_;
  std::filesystem::path config_;
  // Ids whose keychain entries TearDown removes. save() adds to it; a test that saves by another
  // way has to add the id itself.
  std::vector<Uuid> saved_;
};

// The host, port and login come from the test server; only the name and the database are replaced,
// mostly to point at a database of the test's own.
ConnectionProfile live(const testing::LivePostgres& pg, const std::string& database, std::string name = "live") {
  ConnectionProfile p = testing::live_profile(pg, pg.port);
  p.name = std::move(name);
  p.database = database;
  return p;
}

// Connections that never reach a server: nothing listens on the port.
ConnectionProfile unreachable(std::string name = "nowhere") {
  // The id and allow_apply keep their defaults. The test of refused fixes relies on allow_apply
  // being off by default for its staging connection.
  return ConnectionProfile{.name = std::move(name), .engine = Engine::postgres, .host = "127.0.0.1",
                           .port = testing::closed_port(), .database = "d", .username = "u",
                           .environment = Environment::development};
}

// ---- Saving, listing and deleting ----

TEST_F(DatabaseCommands, BlankNamesAreRefusedAndNothingIsStored) {
  TD_REQUIRE_KEYRING();
  // Besides the empty name and ASCII spaces, the list has a no-break space and an em space, so
  // blank is meant in the Unicode sense.
  for (const std::string name : {"", "   ", "\u00a0", "\t\n\u2003"}) {
    SCOPED_TRACE(json_text(name));
    ConnectionProfile p = unreachable(name);
    const json::Value answer = one(save_request(p, "secret"));
    EXPECT_EQ(error_of(answer), "Give the connection a name.");
    // All four names share one folder, so a list written for one of them would fail the rounds
    // after it too.
    EXPECT_FALSE(stored_profiles().has_value());
  }
}

TEST_F(DatabaseCommands, SavingPlacesProfilesAndPasswords) {
  TD_REQUIRE_KEYRING();
  // A new profile with the nil id and an untrimmed name; an unknown key inside it is dropped.
  const std::string with_extra =
      request("save_connection", R"({"profile":{"id":")" + std::string(kNil) +
                                     R"(","name":" x ","engine":"postgres","host":"h","port":5432,"database":"d",)"
                                     R"("username":"u","password":"in-the-profile"},"password":"pw1"})");
  // This request is raw text and bypasses save(), so the id is noted for TearDown by hand below.
  const json::Value first = one(with_extra);
  ASSERT_TRUE(ok(first)) << error_of(first);
  auto a = deserialize_connection_profile_value(value_of(first));
  ASSERT_TRUE(a) << a.error();
  saved_.push_back(a->id);
  EXPECT_NE(format_uuid(a->id), kNil);
  // In the 8-4-4-4-12 form the third group starts at 8 + 1 + 4 + 1 = 14, and its first digit is
  // the version.
  EXPECT_EQ(format_uuid(a->id)[14], '4') << "a version-4 id";
  // The spaces stay: a name is tested for being blank but is stored as it was typed.
  EXPECT_EQ(a->name, " x ");
  // There are two layers: the outer one says that the keychain could be read, the inner one holds
  // the password or is empty when there is no entry.
  EXPECT_THAT(read_password(a->id), ::testing::Optional(std::optional<std::string>("pw1")));

  // A non-nil id nobody has is appended under that id.
  ConnectionProfile b = unreachable("b");
  b.id = *new_uuid_v4();
  ASSERT_EQ(save(b, std::nullopt).id, b.id);
  // No entry at all, which the keychain tells apart from the empty password stored further down.
  EXPECT_THAT(read_password(b.id), ::testing::Optional(std::optional<std::string>()));

  // Replacing the first keeps its place; null keeps the stored password, "" replaces it.
  ConnectionProfile a2 = *a;
  a2.name = "renamed";
  a2.port = 1;
  save(a2, std::nullopt);
  EXPECT_THAT(read_password(a->id), ::testing::Optional(std::optional<std::string>("pw1")));
  save(a2, "");
  EXPECT_THAT(read_password(a->id), ::testing::Optional(std::optional<std::string>("")));

  // The command takes no arguments, and unknown ones of any shape must not make it fail.
  const json::Value list = one(request("list_connections", R"({"id":1,"x":{"y":[null]}})"));
  ASSERT_TRUE(ok(list)) << error_of(list);
  // Four saves leave two entries: the first profile was saved three times under one id, the second
  // once.
  ASSERT_EQ(value_of(list).items.size(), 2u);
  EXPECT_EQ(value_of(list).items[0].find("name")->text, "renamed");
  EXPECT_EQ(value_of(list).items[0].find("port")->u64, 1u);
  EXPECT_EQ(value_of(list).items[1].find("id")->text, format_uuid(b.id));
  const std::string file = stored_profiles().value_or("");
  // Not even the key may appear, which covers both the password inside the profile and the one
  // beside it.
  EXPECT_THAT(file, Not(HasSubstr("password")));
  EXPECT_THAT(file, Not(HasSubstr("pw1")));
}

// A new profile's password goes in first; when the list then cannot be saved, it goes again, so no
// entry is left under an id the page never learnt.
TEST_F(DatabaseCommands, AFailedSaveLeavesNoPasswordBehind) {
  TD_REQUIRE_KEYRING();
  // Saved while the list can still be written, so there is an older list and an older password to
  // compare with afterwards.
  const ConnectionProfile existing = save(unreachable("existing"), "old");
  // A directory under the name of the temporary file makes opening it for writing fail with
  // EISDIR, which is error 21 on Linux. Unlike a read-only folder, this also stops a process
  // running as root.
  std::filesystem::create_directories(config_ / "connections.json.tmp");
  const std::string file_before = stored_profiles().value_or("(none)");
  ConnectionProfile fresh = unreachable("fresh");
  // The id is chosen here because a refused save answers with none, and the test has to know which
  // keychain entry to look for.
  fresh.id = *new_uuid_v4();
  // Noted before the request is sent, so the entry is removed even if the command leaves it
  // behind.
  saved_.push_back(fresh.id);
  ConnectionProfile changed = existing;
  changed.name = "changed";
  const auto answers = session({save_request(fresh, "pw"), save_request(changed, "new")});
  const std::string refused =
      "write " + (config_ / "connections.json.tmp").string() + ": Is a directory (os error 21)";
  EXPECT_EQ(error_of(answers[0]), refused);
  EXPECT_EQ(error_of(answers[1]), refused);
  EXPECT_EQ(stored_profiles(), file_before);
  EXPECT_THAT(read_password(fresh.id), ::testing::Optional(std::optional<std::string>()));
  // For a known profile the refused save must leave "old" in place; finding "new" would mean the
  // password had changed while the list had not.
  EXPECT_THAT(read_password(existing.id), ::testing::Optional(std::optional<std::string>("old")));
}

TEST_F(DatabaseCommands, DeletingRemovesEverythingKeptForTheConnection) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_delete");
  const ConnectionProfile keep = save(unreachable("keep"), "k");
  const ConnectionProfile gone = save(live(pg, db.name()), pg.password);
  const std::string report = (dir_ / "snapshot.json").string();
  // This scan runs in a process of its own and leaves the issue file, so its absence at the end
  // can only come from the delete.
  ASSERT_TRUE(ok(one(with_id("run_scan", format_uuid(gone.id)))));
  ASSERT_TRUE(std::filesystem::exists(issue_file(gone.id)));
  // One process scans, deletes and then exports. The export shows whether the delete also dropped
  // the outcome held in memory, and the second delete meets an id that is no longer in the list.
  const auto answers = session({
      with_id("run_scan", format_uuid(gone.id)),
      with_id("delete_connection", format_uuid(gone.id)),
      with_id("export_snapshot", format_uuid(gone.id), R"(,"path":)" + json_text(report)),
      with_id("delete_connection", format_uuid(gone.id)),
      request("list_connections", "{}"),
  });
  ASSERT_TRUE(ok(answers[0])) << error_of(answers[0]);
  EXPECT_EQ(value_of(answers[1]).kind, json::Value::Kind::null);
  EXPECT_EQ(error_of(answers[2]), "Run a scan first.");
  // Deleting an unknown connection answers null like the first delete, so repeating the request is
  // no error.
  EXPECT_EQ(value_of(answers[3]).kind, json::Value::Kind::null);
  ASSERT_EQ(value_of(answers[4]).items.size(), 1u);
  EXPECT_EQ(value_of(answers[4]).items[0].find("id")->text, format_uuid(keep.id));
  EXPECT_THAT(read_password(gone.id), ::testing::Optional(std::optional<std::string>()));
  EXPECT_THAT(read_password(keep.id), ::testing::Optional(std::optional<std::string>("k")));
  EXPECT_FALSE(std::filesystem::exists(issue_file(gone.id)));
}

// The shared bare bus, for this one case: the tool started after it finds no Secret Service.
struct BareBusForThisCase {
  testing::BareBus bus;
  // Setup and teardown are tied to the life of this object, so the bus is also taken down when an
  // ASSERT leaves the test early.
  BareBusForThisCase() { bus.SetUp(); }
  ~BareBusForThisCase() { bus.TearDown(); }
};

TEST_F(DatabaseCommands, WithoutASecretServiceNothingIsLost) {
  const BareBusForThisCase bare;
  // A failed ASSERT inside the setup returns only from the setup, so the test has to ask for it
  // and stop here.
  if (HasFatalFailure()) return;
  // Saved without a password, a profile never reaches the keychain.
  const ConnectionProfile kept = save(unreachable("kept"), std::nullopt);
  // The profile was saved without a password, so TearDown has no keychain entry to remove for it.
  saved_.clear();
  const std::string file_before = stored_profiles().value_or("(none)");
  const std::string id = format_uuid(kept.id);
  ConnectionProfile renamed = kept;
  renamed.name = "renamed";
  // The first four requests need the keychain, two to store a password and two to read one.
  // Listing needs only the file and must still work.
  const auto answers = session({save_request(unreachable("new"), "pw"), with_id("run_scan", id),
                                with_id("test_connection", id), save_request(renamed, "pw"),
                                request("list_connections", "{}")});
  const std::string no_service = std::string("open keychain: ") + testing::NO_SECRET_SERVICE;
  // The known connection has no password, yet the answer is the keychain's error and not "No
  // password is saved", because the lookup itself failed.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(error_of(answers[i]), no_service) << i;
  // The new profile was not saved; the known one is still there under its id.
  ASSERT_EQ(value_of(answers[4]).items.size(), 1u);
  EXPECT_EQ(value_of(answers[4]).items[0].find("id")->text, id);
  EXPECT_FALSE(std::filesystem::exists(config_ / "issues"));
  // The list was written before the refusals, which shows that a save without a password needs no
  // keychain.
  EXPECT_NE(file_before, "(none)");
}

// ---- Tests and scans ----

TEST_F(DatabaseCommands, ConnectionTestTouchesNoIssueOrCache) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  const ConnectionProfile p = save(live(pg, pg.database), pg.password);
  const std::string out = (dir_ / "snapshot.json").string();
  const auto answers = session({
      with_id("test_connection", format_uuid(p.id)),
      with_id("export_snapshot", format_uuid(p.id), R"(,"path":)" + json_text(out)),
      with_id("export_report", format_uuid(p.id), R"(,"path":)" + json_text(out)),
      with_id("export_findings_csv", format_uuid(p.id), R"(,"path":)" + json_text(out)),
  });
  ASSERT_TRUE(ok(answers[0])) << error_of(answers[0]);
  // Only the start is compared, since the rest varies with the build. It does tie the test to a
  // server of major version 15.
  EXPECT_THAT(value_of(answers[0]).text, StartsWith("Connected to PostgreSQL \u2014 PostgreSQL 15"));
  // A connection test stores no outcome, so the exports in the same process find nothing to write.
  for (std::size_t i : {1u, 2u, 3u}) EXPECT_EQ(error_of(answers[i]), "Run a scan first.") << i;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(config_ / "issues"));
}

TEST_F(DatabaseCommands, ScanAnswersTheOutcomeAndItsSnapshotReopens) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_road");
  // ANALYZE updates the planner's row estimate at once; without it the estimate would depend on
  // when autovacuum gets to the table.
  db.exec("CREATE TABLE loose (v int); INSERT INTO loose SELECT g FROM generate_series(1, 20000) g; ANALYZE loose");
  const json::Value saved = one(save_request(live(pg, db.name()), pg.password));
  ASSERT_TRUE(ok(saved)) << error_of(saved);
  const std::string id = value_of(saved).find("id")->text;
  saved_.push_back(*parse_uuid(id));
  const std::string snapshot = (dir_ / "exported.json").string();
  const std::string report = (dir_ / "report.md").string();
  const std::string csv = (dir_ / "findings.csv").string();
  // The order matters: the scan fills the outcome that the exports write, and the fourth request
  // reads the snapshot file written by the third.
  const auto answers = session({
      request("list_connections", "{}"),
      with_id("run_scan", id),
      with_id("export_snapshot", id, R"(,"path":)" + json_text(snapshot)),
      request("analyse_snapshot_file", R"({"path":)" + json_text(snapshot) + "}"),
      with_id("export_report", id, R"(,"path":)" + json_text(report)),
      with_id("export_findings_csv", id, R"(,"path":)" + json_text(csv)),
  });
  ASSERT_EQ(value_of(answers[0]).items.size(), 1u);
  EXPECT_EQ(value_of(answers[0]).items[0].find("id")->text, id);
  ASSERT_TRUE(ok(answers[1])) << error_of(answers[1]);
  const json::Value& outcome = value_of(answers[1]);
  // Compared as a list, so the order of the keys is part of the check.
  EXPECT_EQ(keys_of(outcome), (std::vector<std::string>{"snapshot", "result", "issues"}));
  EXPECT_EQ(outcome.find("snapshot")->find("database")->text, db.name());
  const std::vector<std::string> ids = finding_ids(outcome);
  EXPECT_FALSE(ids.empty());
  std::set<std::string> rules;
  // Several findings can share a rule, and a set is enough to ask whether the rule fired.
  for (const auto& f : outcome.find("result")->find("findings")->items) rules.insert(f.find("rule_id")->text);
  EXPECT_TRUE(rules.contains("TABLE_WITHOUT_PRIMARY_KEY"));

  // One open issue per finding, in the answer and in the file, all stamped with the collection time.
  const std::string collected_at = outcome.find("snapshot")->find("collected_at")->text;
  // A missing file is read as empty text, which is not valid JSON, so it ends in the assertion
  // below and not in a crash.
  const auto stored = json::parse_value(read_file(issue_file(*parse_uuid(id))).value_or(""));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, *outcome.find("issues"));
  // The sizes are asserted first because the loop walks both lists with one index, and issues
  // stand in the order of the findings.
  ASSERT_EQ(stored->items.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const json::Value& issue = stored->items[i];
    EXPECT_EQ(issue.find("id")->text, ids[i]);
    EXPECT_EQ(issue.find("status")->text, "open");
    EXPECT_FALSE(issue.find("came_back")->boolean);
    // On a first scan the issue was seen once and its status has not changed since, so all three
    // stamps are the time of collection.
    for (const char* stamp : {"first_seen", "last_seen", "status_changed_at"}) {
      EXPECT_EQ(issue.find(stamp)->text, collected_at) << stamp;
    }
  }

  for (std::size_t i : {2u, 4u, 5u}) ASSERT_TRUE(ok(answers[i])) << i << ": " << error_of(answers[i]);
  EXPECT_THAT(read_file(report).value_or(""), HasSubstr("# Tunedesk report \u2014 " + db.name()));
  // The CSV shows a label in place of the stored status: "open" appears as "To do".
  EXPECT_THAT(read_file(csv).value_or(""), HasSubstr("\"To do\""));
  ASSERT_TRUE(ok(answers[3])) << error_of(answers[3]);
  // Analysing the exported file gives the same findings in the same order as the live scan, so the
  // snapshot carries all that these findings need.
  EXPECT_EQ(finding_ids(value_of(answers[3])), ids);
  // The request names a file and no connection, so there is no issue history to answer with.
  EXPECT_TRUE(value_of(answers[3]).find("issues")->items.empty());
}

// Turns a whole value into text, so that a search covers each of its fields, wherever a string
// might have ended up.
std::string written(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

// A login role of the cluster for one test, dropped again at the end.
class OwnRole {
 public:
  // Roles belong to the whole cluster and not to one database, so the process id keeps parallel
  // runs apart: tag "limited" in process 4321 gives td_limited_4321. The control connection uses
  // the general database, so it does not stand in the way of dropping the test's own.
  OwnRole(const testing::LivePostgres& pg, const std::string& tag)
      : name_("td_" + tag + "_" + std::to_string(::getpid())), control_(testing::admin_connect(pg, pg.database)) {
    // Process ids are reused, so a role left by an interrupted run may already have this name.
    testing::exec(control_.get(), "DROP ROLE IF EXISTS " + name_);
    testing::exec(control_.get(), "CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "'");
  }
  // PostgreSQL refuses to drop a role that still owns objects or holds privileges, so a test must
  // not create anything as this role or grant it anything that outlasts it.
  ~OwnRole() { testing::exec(control_.get(), "DROP ROLE IF EXISTS " + name_); }
  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }

 private:
  std::string name_;
  std::string password_ = "limited-pw";
  testing::RawConn control_;
};

// A role without pg_read_all_stats reads other roles' statements as "<insufficient privilege>":
// they are left out of the snapshot, so no finding advises on the placeholder or repeats its id.
TEST_F(DatabaseCommands, ScanByARoleThatMayNotReadOtherRolesStatements) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_hidden");
  // Declared after the database, so the role is dropped first and the database after it.
  const OwnRole limited(pg, "limited");
  // Three slow statements of the administrator, each a large share of this database's time.
  db.exec("SELECT pg_sleep(0.2)");
  // The three statements differ in shape and not just in constants. pg_stat_statements merges
  // statements that differ only in constants, and the note below counts three.
  db.exec("SELECT 1 FROM pg_sleep(0.2)");
  db.exec("SELECT pg_sleep(0.2)::text");
  ConnectionProfile profile = live(pg, db.name());
  profile.username = limited.name();
  const std::string id = format_uuid(save(profile, limited.password()).id);
  const json::Value scan = one(with_id("run_scan", id));
  ASSERT_TRUE(ok(scan)) << error_of(scan);
  const json::Value& outcome = value_of(scan);

  const json::Value& snapshot = *outcome.find("snapshot");
  for (const auto& st : snapshot.find("statements")->items) {
    EXPECT_NE(st.find("text")->text, "<insufficient privilege>");
    // Hidden statements also lack an id, so this catches one that slipped in under another text.
    EXPECT_FALSE(st.find("id")->text.empty()) << st.find("text")->text;
  }
  // The whole result is searched as text, so the placeholder is found in a title, an explanation
  // or a script alike.
  const std::string findings = written(*outcome.find("result"));
  EXPECT_THAT(findings, Not(HasSubstr("insufficient privilege")));
  for (const std::string& finding_id : finding_ids(outcome)) EXPECT_EQ(finding_id.find('-'), std::string::npos) << finding_id;

  std::vector<json::Value> slow_query_notes;
  for (const auto& note : snapshot.find("notes")->items)
    if (note.find("subject")->text == "slow query statistics") slow_query_notes.push_back(note);
  // One note sums up all hidden statements; there is not one for each of them.
  ASSERT_EQ(slow_query_notes.size(), 1u);
  EXPECT_EQ(written(slow_query_notes[0]),
            R"({"severity":"degraded","subject":"slow query statistics","detail":"3 statements run by other roles )"
            R"(were left out: this role may not read other roles' statement texts, so pg_stat_statements hides )"
            R"(them.","remedy":"GRANT pg_read_all_stats TO your_role;"})");
}

// The server keeps CREATE and ALTER ROLE as typed; the scan, the snapshot file, the report and the
// CSV hold the statements with their password literals masked.
TEST_F(DatabaseCommands, PasswordsInStatementTextsReachNoRecordOrFile) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_secret");
  // With the process id in them, the secrets and role names belong to this run alone, and a match
  // in the output cannot stem from an earlier one.
  const std::string tag = std::to_string(::getpid());
  const std::string plain = "tdPlainSecret" + tag;
  const std::string escaped = "tdEscapedSecret" + tag;
  const std::string in_block = "tdBlockSecret" + tag;
  const std::string role = "td_pw_" + tag;
  const std::string block_role = "td_pw_block_" + tag;
  // Kept open and idle, so its last statement also shows among the running sessions.
  const testing::RawConn admin = testing::admin_connect(pg, db.name());
  // The drops go through this second connection. Run on the first, they would replace the ALTER
  // ROLE that the session check below expects as its last statement.
  const testing::RawConn control = testing::admin_connect(pg, pg.database);
  testing::exec(control.get(), "DROP ROLE IF EXISTS " + role + "; DROP ROLE IF EXISTS " + block_role);
  // Runs on the test's own database, the one that is scanned, so that the statement is among those
  // the scan collects.
  testing::exec(admin.get(), "CREATE ROLE " + role + " LOGIN PASSWORD '" + plain + "'");
  // Slow enough to be a finding whose statement the report and the CSV show.
  testing::exec(admin.get(), "DO $$ BEGIN PERFORM pg_sleep(0.5); CREATE ROLE " + block_role + " PASSWORD '" + in_block +
                                 "'; END $$");
  // The server receives E'tdEscapedSecret...\'x', where the escaped quote does not end the
  // literal. Masking that stopped there would leave x' behind, while the expected text has the
  // whole literal masked, E prefix included.
  testing::exec(admin.get(), "ALTER ROLE " + role + " PASSWORD E'" + escaped + "\\'x'");

  const json::Value saved = one(save_request(live(pg, db.name()), pg.password));
  ASSERT_TRUE(ok(saved)) << error_of(saved);
  const std::string id = value_of(saved).find("id")->text;
  saved_.push_back(*parse_uuid(id));
  const std::string snapshot = (dir_ / "exported.json").string();
  const std::string report = (dir_ / "report.md").string();
  const std::string csv = (dir_ / "findings.csv").string();
  const auto answers = session({
      with_id("run_scan", id),
      with_id("export_snapshot", id, R"(,"path":)" + json_text(snapshot)),
      with_id("export_report", id, R"(,"path":)" + json_text(report)),
      with_id("export_findings_csv", id, R"(,"path":)" + json_text(csv)),
  });
  // Dropped before the answers are asserted, since a failed assertion returns at once and would
  // leave both roles in the cluster.
  testing::exec(control.get(), "DROP ROLE IF EXISTS " + role + "; DROP ROLE IF EXISTS " + block_role);
  for (const auto& a : answers) ASSERT_TRUE(ok(a)) << error_of(a);

  const json::Value& outcome = value_of(answers[0]);
  std::vector<std::string> texts;
  for (const auto& st : outcome.find("snapshot")->find("statements")->items) texts.push_back(st.find("text")->text);
  EXPECT_THAT(texts, ::testing::Contains("CREATE ROLE " + role + " LOGIN PASSWORD '********'"));
  EXPECT_THAT(texts, ::testing::Contains("ALTER ROLE " + role + " PASSWORD '********'"));
  EXPECT_THAT(texts, ::testing::Contains("DO $$ BEGIN PERFORM pg_sleep(0.5); CREATE ROLE " + block_role +
                                         " PASSWORD '********'; END $$"));
  // Without this flag the test would pass unnoticed when the snapshot does not list the session at
  // all, as the comparison in the loop would not run.
  bool admin_session = false;
  for (const auto& session : outcome.find("snapshot")->find("sessions")->items)
    if (session.find("session_id")->text == std::to_string(PQbackendPID(admin.get()))) {
      admin_session = true;
      EXPECT_EQ(session.find("query")->text, "ALTER ROLE " + role + " PASSWORD '********'");
    }
  EXPECT_TRUE(admin_session);
  EXPECT_THAT(read_file(report).value_or(""), HasSubstr("CREATE ROLE " + block_role + " PASSWORD '********'"));

  const std::pair<const char*, std::string> places[] = {{"scan answer", written(outcome)},
                                                        {"snapshot file", read_file(snapshot).value_or("")},
                                                        {"report", read_file(report).value_or("")},
                                                        {"csv", read_file(csv).value_or("")}};
  for (const auto& [place, text] : places) {
    SCOPED_TRACE(place);
    // An empty text holds no secret either, so a missing file must not count as a pass.
    EXPECT_FALSE(text.empty());
    for (const std::string& secret : {plain, escaped, in_block}) EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
}

TEST_F(DatabaseCommands, WithoutAPasswordNoConnectionIsTried) {
  TD_REQUIRE_KEYRING();
  const ConnectionProfile p = save(unreachable(), std::nullopt);
  // The last id was never saved, which shows that the connection is looked up before its password.
  const auto answers = session({with_id("run_scan", format_uuid(p.id)), with_id("test_connection", format_uuid(p.id)),
                                with_id("run_scan", "67e55044-10b1-426f-9247-bb680e5fe0c8")});
  // The port is closed, so an attempt to connect would have answered with a "connect to" error in
  // place of this one.
  EXPECT_EQ(error_of(answers[0]), "No password is saved for this connection.");
  EXPECT_EQ(error_of(answers[1]), "No password is saved for this connection.");
  EXPECT_EQ(error_of(answers[2]), "That connection no longer exists.");
}

// A failed scan hands on the engine's text, which the diagnosis recognises, and leaves the issue
// file and the cached outcome of the last good scan as they were.
TEST_F(DatabaseCommands, FailedScansAreDiagnosedAndChangeNothing) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_failed");
  const ConnectionProfile good = save(live(pg, db.name()), pg.password);
  const std::string id = format_uuid(good.id);
  ConnectionProfile closed = good;
  // Only the port differs from the good profile; the id is the same, so saving it replaces the
  // connection under test.
  closed.port = testing::closed_port();
  const std::string before = (dir_ / "before.json").string();
  const std::string after = (dir_ / "after.json").string();

  const auto first = session({with_id("run_scan", id), with_id("export_snapshot", id, R"(,"path":)" + json_text(before))});
  ASSERT_TRUE(ok(first[0])) << error_of(first[0]);

  struct Case {
    std::string name;
    std::optional<std::string> password;  // none keeps the good one
    ConnectionProfile profile;
    // Just the start of the message is fixed here; what follows the address is left open.
    std::string error_start;
  };
  // Each case breaks one thing: the first keeps the address and changes the password, the second
  // keeps the password and changes the port.
  const std::vector<Case> cases = {
      {"wrong password", "not-the-password", good, "connect to " + pg.host + ":" + std::to_string(pg.port) + ": "},
      {"closed port", pg.password, closed, "connect to 127.0.0.1:" + std::to_string(closed.port) + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All in one process, so that the two exports compare the outcome held before and after the
    // failures. The last request puts the good profile and password back for the next case.
    const auto answers = session({
        with_id("run_scan", id),
        with_id("export_snapshot", id, R"(,"path":)" + json_text(before)),
        save_request(c.profile, c.password),
        with_id("run_scan", id),
        with_id("test_connection", id),
        with_id("export_snapshot", id, R"(,"path":)" + json_text(after)),
        save_request(good, pg.password),
    });
    ASSERT_TRUE(ok(answers[0])) << error_of(answers[0]);
    const std::string failure = error_of(answers[3]);
    EXPECT_THAT(failure, StartsWith(c.error_start));
    // The scan and the connection test report a failure in the same words, so the diagnosis can
    // work from either.
    EXPECT_EQ(error_of(answers[4]), failure);
    // The error text is shown and handed to the diagnosis, so it must not repeat the password that
    // was tried.
    if (c.password) {
      EXPECT_THAT(failure, Not(HasSubstr(*c.password)));
    }
    // The file still holds the list the case's good scan answered.
    const auto stored = json::parse_value(read_file(issue_file(good.id)).value_or(""));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, *value_of(answers[0]).find("issues"));
    // The second export was made after the failed scan; equal bytes mean it still wrote the
    // outcome of the good one.
    EXPECT_EQ(read_file_bytes(after), read_file_bytes(before)) << "the cached outcome changed";

    const json::Value diagnosis =
        one(with_id("diagnose_connection", id, R"(,"error":)" + json_text(failure)));
    ASSERT_TRUE(ok(diagnosis)) << error_of(diagnosis);
    // An unrecognised error answers null, so an object shows that the text was recognised.
    EXPECT_EQ(value_of(diagnosis).kind, json::Value::Kind::object);
    EXPECT_EQ(keys_of(value_of(diagnosis)),
              (std::vector<std::string>{"problem", "detail", "steps", "script", "local_fix"}));
  }

  // An issue file the scan cannot read fails it after a good collection, and stays byte for byte.
  const std::string damaged = "[{\"id\": \"cut short";
  std::ofstream(issue_file(good.id), std::ios::binary | std::ios::trunc) << damaged;
  const auto answers = session({with_id("run_scan", id), with_id("export_snapshot", id, R"(,"path":)" + json_text(after))});
  EXPECT_THAT(error_of(answers[0]), StartsWith("parse " + issue_file(good.id).string() + ": "));
  // This is a new process whose only scan failed, so the snapshot it collected was not kept
  // either.
  EXPECT_EQ(error_of(answers[1]), "Run a scan first.");
  EXPECT_EQ(read_file_bytes(issue_file(good.id)), damaged);
}

// The issue of one finding, by its rule and object, in a list of issues or findings.
const json::Value* by_object(const json::Value& list, std::string_view rule, std::string_view object) {
  // The result points into the given list, so the list has to outlive it. The first match wins,
  // and null means that there is none.
  for (const auto& item : list.items) {
    // Not every item needs an object, so one without it is passed over before its text is read.
    const json::Value* o = item.find("object");
    if (item.find("rule_id")->text == rule && o != nullptr && o->text == object) return &item;
  }
  return nullptr;
}

// The issue id is escaped, but the status goes in as it is and so has to be a plain word.
std::string status_request(std::string_view id, std::string_view issue, std::string_view status) {
  return with_id("set_issue_status", id, R"(,"issueId":)" + json_text(issue) + R"(,"status":")" + std::string(status) + "\"");
}

// A table loses its finding and gets it back, while the user marks, ignores and scans, on the real
// database: the statuses the issue file, the answers, the report and the CSV carry at each step.
TEST_F(DatabaseCommands, IssuesComeBackAcrossRealScans) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_cameback");
  db.exec("CREATE TABLE loose (v int NOT NULL); INSERT INTO loose SELECT g FROM generate_series(1, 20000) g;"
          "CREATE TABLE aside (v int); INSERT INTO aside SELECT g FROM generate_series(1, 20000) g;"
          "ANALYZE loose; ANALYZE aside");
  const std::string id = format_uuid(save(live(pg, db.name()), pg.password).id);
  // Each call starts a new process, so what one scan knows of the one before comes from the issue
  // file and not from memory.
  const auto scan = [&] {
    const json::Value answer = one(with_id("run_scan", id));
    EXPECT_TRUE(ok(answer)) << error_of(answer);
    // Returns a copy, because the answer ends with the lambda.
    return answer.find("value") != nullptr ? *answer.find("value") : json::Value{};
  };
  const std::string rule = "TABLE_WITHOUT_PRIMARY_KEY";
  struct Seen {
    std::string status;
    bool came_back;
  };
  // Empty when the list has no such issue, so callers assert on that before they read the status.
  const auto seen_in = [&](const json::Value& issues, std::string_view object) -> std::optional<Seen> {
    const json::Value* issue = by_object(issues, rule, object);
    if (issue == nullptr) return std::nullopt;
    return Seen{issue->find("status")->text, issue->find("came_back")->boolean};
  };
  const auto seen = [&](const json::Value& outcome, std::string_view object) {
    return seen_in(*outcome.find("issues"), object);
  };

  const json::Value first = scan();
  const json::Value* loose_finding = by_object(*first.find("result")->find("findings"), rule, "public.loose");
  const json::Value* aside_finding = by_object(*first.find("result")->find("findings"), rule, "public.aside");
  ASSERT_NE(loose_finding, nullptr);
  ASSERT_NE(aside_finding, nullptr);
  // An issue has the id of its finding, so the ids from the first scan address the same issues in
  // the later steps.
  const std::string loose = loose_finding->find("id")->text;
  const std::string aside = aside_finding->find("id")->text;

  const auto marks = session({status_request(id, loose, "fixed"), status_request(id, aside, "ignored")});
  for (const auto& m : marks) ASSERT_TRUE(ok(m)) << error_of(m);
  const json::Value second = scan();
  ASSERT_TRUE(seen(second, "public.loose").has_value() && seen(second, "public.aside").has_value());
  // The issue was marked fixed but the table still has no primary key, so the scan opens it again
  // and flags it as come back.
  EXPECT_EQ(seen(second, "public.loose")->status, "open");
  EXPECT_TRUE(seen(second, "public.loose")->came_back);
  // An ignored issue keeps its status although its finding is still there, and it does not count
  // as come back.
  EXPECT_EQ(seen(second, "public.aside")->status, "ignored");
  EXPECT_FALSE(seen(second, "public.aside")->came_back);

  // The column is NOT NULL and holds 1 to 20000 once each, so the key can be added. This is what
  // makes the finding go away.
  db.exec("ALTER TABLE loose ADD CONSTRAINT loose_pk PRIMARY KEY (v)");
  const json::Value third = scan();
  ASSERT_TRUE(seen(third, "public.loose").has_value());
  // The issue stays in the list under the status "cleared"; it is not removed when its finding is
  // gone.
  EXPECT_EQ(seen(third, "public.loose")->status, "cleared");
  EXPECT_EQ(seen(third, "public.aside")->status, "ignored");
  // A cleared issue can no longer be marked by the user; only a scan that finds it again changes
  // it.
  EXPECT_EQ(error_of(one(status_request(id, loose, "fixed"))), "That issue has already cleared.");

  // With the key gone the finding returns under the same id, this time from "cleared" and not from
  // "fixed".
  db.exec("ALTER TABLE loose DROP CONSTRAINT loose_pk");
  const std::filesystem::path report = dir_ / "report.md";
  const std::filesystem::path csv = dir_ / "findings.csv";
  // The exports share the process of the scan, so they show the statuses of this fourth scan.
  const auto last = session({with_id("run_scan", id),
                             with_id("export_report", id, R"(,"path":)" + json_text(report.string())),
                             with_id("export_findings_csv", id, R"(,"path":)" + json_text(csv.string()))});
  for (const auto& answer : last) ASSERT_TRUE(ok(answer)) << error_of(answer);
  const json::Value& fourth = value_of(last[0]);
  ASSERT_TRUE(seen(fourth, "public.loose").has_value());
  EXPECT_EQ(seen(fourth, "public.loose")->status, "open");
  EXPECT_TRUE(seen(fourth, "public.loose")->came_back);
  EXPECT_EQ(seen(fourth, "public.aside")->status, "ignored");

  // The file holds what the last answer does.
  const auto stored = json::parse_value(read_file(issue_file(*parse_uuid(id))).value_or(""));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, *fourth.find("issues"));

  const std::string md = read_file(report).value_or("");
  const std::string rows = read_file(csv).value_or("");
  // The report prints the open issue as "To do", the label that the CSV uses as well.
  EXPECT_THAT(md, HasSubstr("public.loose has no primary key \u2014 To do"));
  EXPECT_THAT(md, HasSubstr(" \u2014 Ignored"));
  EXPECT_THAT(rows, HasSubstr("\"To do\""));
  EXPECT_THAT(rows, HasSubstr("\"Ignored\""));
}

// ---- Fixes, plans and troubleshooting ----

TEST_F(DatabaseCommands, FixesAreRefusedBeforeAnyPasswordOrConnection) {
  TD_REQUIRE_KEYRING();
  // No password is saved and nothing listens: only the refusals can answer.
  ConnectionProfile production = unreachable("Prod");
  // allow_apply is switched on below, so the environment alone is the reason for the refusal.
  production.environment = Environment::production;
  production.allow_apply = true;
  ConnectionProfile not_allowed = unreachable("Stage");
  not_allowed.environment = Environment::staging;
  const std::string prod = format_uuid(save(production, std::nullopt).id);
  const std::string stage = format_uuid(save(not_allowed, std::nullopt).id);
  // Neither connection has a password, so a check made after the password lookup would show up
  // here as "No password is saved for this connection."
  const auto answers = session({with_id("apply_fix", prod, R"(,"sql":"SELECT 1")"),
                                with_id("apply_fix", stage, R"(,"sql":"SELECT 1")")});
  EXPECT_EQ(error_of(answers[0]),
            "\u201cProd\u201d is marked as a production connection. Change its environment to staging or development, "
            "or run the script yourself.");
  EXPECT_EQ(error_of(answers[1]), "\u201cStage\u201d does not have \u201callow this app to apply fixes\u201d switched on.");
}

TEST_F(DatabaseCommands, FixAndPlanOnALiveDatabase) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_fix");
  // Creating an index takes ownership of the table and the right to create in its schema. Since
  // PostgreSQL 15 the public schema no longer grants that right to everyone.
  db.exec("CREATE TABLE t (v int); ALTER TABLE t OWNER TO " + pg.user + "; GRANT CREATE ON SCHEMA public TO " + pg.user);
  ConnectionProfile p = live(pg, db.name(), "Dev");
  p.allow_apply = true;
  const std::string id = format_uuid(save(p, pg.password).id);
  // The first script needs the delimiter j, because its (v)" followed by a bracket would end a
  // plain raw string too early.
  const auto answers = session({
      with_id("apply_fix", id, R"j(,"sql":"INSERT INTO t VALUES (1), (2); CREATE INDEX t_v ON t (v)")j"),
      with_id("explain_query", id, R"(,"statement":"SELECT * FROM t WHERE v = 1")"),
      with_id("explain_query", id, R"(,"statement":"SELECT * FROM no_such_table")"),
  });
  // The INSERT reports two rows and CREATE INDEX reports none, so the total over both statements
  // is 2.
  EXPECT_EQ(value_of(answers[0]).text,
            "Applied against \u201cDev\u201d. 2 row(s) reported affected. Re-run the scan to confirm the finding has "
            "cleared.");
  ASSERT_TRUE(ok(answers[1])) << error_of(answers[1]);
  // The plan comes back as JSON text inside a string value, so its start is compared as text.
  EXPECT_THAT(value_of(answers[1]).text, StartsWith("[{\"Plan\":"));
  EXPECT_THAT(error_of(answers[2]), StartsWith("EXPLAIN failed: "));
}

// A stand-in powershell.exe on PATH leaves a mark each time it is started.
TEST_F(DatabaseCommands, DiagnosisStartsPowerShellOnlyForALocalSqlServer) {
  TD_REQUIRE_KEYRING();
  const std::filesystem::path bin = dir_ / "bin";
  const std::filesystem::path mark = dir_ / "started";
  std::filesystem::create_directories(bin);
  // The script appends a line to the mark file and prints an empty JSON list, as if there were no
  // instances. The stream closes here, and the file must not be open for writing when it is
  // started.
  std::ofstream(bin / "powershell.exe") << "#!/bin/sh\necho x >> '" << mark.string() << "'\necho '[]'\n";
  // A file made by a stream is not executable; without this bit the search along PATH would pass
  // it over.
  std::filesystem::permissions(bin / "powershell.exe", std::filesystem::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);

  const std::string postgres = format_uuid(save(unreachable("pg"), std::nullopt).id);
  // Engine and host together make it a local SQL Server; the host of the other profile is this
  // computer too, but its engine is PostgreSQL.
  ConnectionProfile local_sql = unreachable("local");
  local_sql.engine = Engine::sql_server;
  local_sql.host = "localhost";
  const std::string sql_server = format_uuid(save(local_sql, std::nullopt).id);

  // The first two differ only in the error text, one unknown and one recognised. The next two ask
  // for a fix by a valid and by an invalid name.
  const auto answers = session({
      with_id("diagnose_connection", postgres, R"(,"error":"something nobody has seen")"),
      with_id("diagnose_connection", postgres, R"(,"error":"password authentication failed for user \"u\"")"),
      with_id("run_local_fix", postgres, R"(,"fix":"enable_tcp")"),
      with_id("run_local_fix", postgres, R"(,"fix":"enable_everything")"),
      with_id("diagnose_connection", "67e55044-10b1-426f-9247-bb680e5fe0c8", R"(,"error":"x")"),
  });
  EXPECT_EQ(value_of(answers[0]).kind, json::Value::Kind::null);
  EXPECT_EQ(value_of(answers[1]).kind, json::Value::Kind::object);
  EXPECT_EQ(error_of(answers[2]), "This fix is only available for a SQL Server on this computer.");
  // The name of the fix is refused while the arguments are read, before the engine of the
  // connection matters; otherwise the answer would be the one above.
  EXPECT_EQ(error_of(answers[3]), "invalid args `fix` for command `run_local_fix`: unknown variant "
                                  "`enable_everything`, expected `enable_tcp` or `enable_sql_logins`");
  EXPECT_EQ(error_of(answers[4]), "That connection no longer exists.");
  EXPECT_FALSE(std::filesystem::exists(mark)) << "PowerShell was started for a PostgreSQL profile";

  // The same request for a SQL Server on this computer does look for its instances.
  const json::Value local = one(with_id("diagnose_connection", sql_server, R"(,"error":"something nobody has seen")"));
  EXPECT_TRUE(ok(local)) << error_of(local);
  // The same unknown error was sent for the PostgreSQL profile without leaving a mark, so the
  // profile makes the difference and not the text.
  EXPECT_TRUE(std::filesystem::exists(mark));
}


// ---- A delete that stops part way ----

// The list cannot be saved: the password, the issue file and the cached scan all stay.
TEST_F(DatabaseCommands, DeleteThatCannotSaveTheListKeepsEverything) {
  TD_REQUIRE_KEYRING();
  TD_REQUIRE_LIVE_POSTGRES(pg);
  testing::OwnDatabase db(pg, "cmd_undeleted");
  const ConnectionProfile p = save(live(pg, db.name()), pg.password);
  const std::string id = format_uuid(p.id);
  const std::string out = (dir_ / "snapshot.json").string();
  const std::string tmp = (config_ / "connections.json.tmp").string();
  const std::string list_before = stored_profiles().value_or("(none)");
  // Placed after the save, so the list exists and only the next write to it fails.
  std::filesystem::create_directories(tmp);
  // The scan comes first, so there are an issue file and a held outcome that the refused delete
  // could wrongly remove.
  const auto answers = session({
      with_id("run_scan", id),
      with_id("delete_connection", id),
      with_id("export_snapshot", id, R"(,"path":)" + json_text(out)),
  });
  ASSERT_TRUE(ok(answers[0])) << error_of(answers[0]);
  EXPECT_EQ(error_of(answers[1]), "write " + tmp + ": Is a directory (os error 21)");
  // An export needs the held outcome, so its success shows that the delete left it alone.
  EXPECT_TRUE(ok(answers[2])) << "the cached scan went: " << error_of(answers[2]);
  EXPECT_EQ(stored_profiles(), list_before);
  EXPECT_THAT(read_password(p.id), ::testing::Optional(std::optional<std::string>(pg.password)));
  const auto stored = json::parse_value(read_file(issue_file(p.id)).value_or(""));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, *value_of(answers[0]).find("issues"));
}

// The password cannot be deleted: the profile is gone, but its issue file stays.
TEST_F(DatabaseCommands, DeleteThatCannotReachTheKeychainKeepsTheIssueFile) {
  const BareBusForThisCase bare;
  if (HasFatalFailure()) return;
  const ConnectionProfile p = save(unreachable("kept issues"), std::nullopt);
  saved_.clear();
  const std::string issues = "[]";
  // No scan has run, so the issues folder does not exist yet, and a stream does not create
  // folders.
  std::filesystem::create_directories(issue_file(p.id).parent_path());
  std::ofstream(issue_file(p.id), std::ios::binary) << issues;
  // Together the two answers show the order of a delete: the list is saved first, the password
  // goes next, and the issue file is reached only after that.
  const auto answers = session({with_id("delete_connection", format_uuid(p.id)), request("list_connections", "{}")});
  EXPECT_EQ(error_of(answers[0]), std::string("open keychain: ") + testing::NO_SECRET_SERVICE);
  EXPECT_TRUE(value_of(answers[1]).items.empty());
  // The delete stopped at the password, so the file must still be there with the same bytes.
  EXPECT_EQ(read_file_bytes(issue_file(p.id)), issues);
}

}  // namespace
}  // namespace td
