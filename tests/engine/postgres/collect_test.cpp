/*
 * Runs collect_postgres against a scripted server instead of a database, and compares the
 * snapshot, its notes and the SQL sent with expected values. A test fills the answers of a
 * ScriptedServer and passes it to collect, which hands the server's query closure to the
 * collector. Each SQL text is mapped back to a step by a phrase in it, and that step's prepared
 * rows or error are returned. The answers and the log of sent SQL live in the ScriptedServer, so
 * it has to outlive the collection. The failure tests mostly start from full_server and overwrite
 * single answers, so a difference in the result comes from the step that was changed. The last
 * test checks unquote_index_column directly.
 */
#include "engine/postgres/collect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engine/postgres/scripted_rows.h"
#include "json/result.h"
#include "support/matchers.h"

namespace td {
namespace {

using namespace td::testing;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

// A failing facts step ends the collection. Failing window or columns steps leave no note, and the
// remaining steps each leave one degraded note.
enum class Step { facts, window, settings, tables, columns, indexes, foreign_keys, statements, sessions };

// Each step's query is recognised by a phrase only its SQL holds.
Step step_of(const std::string& sql) {
  // The first phrase found wins, so a phrase that also occurs in another step's SQL would hide the
  // later entry. The statements key includes FROM, so merely mentioning the view's name does not
  // match. The search is case-sensitive, so rewording or recasing a query in the collector may
  // need a change here.
  const std::pair<const char*, Step> keys[] = {
      {"pg_postmaster_start_time", Step::facts}, {"stats_reset", Step::window},
      {"reset_val", Step::settings},             {"never_analyzed", Step::tables},
      {"attisdropped", Step::columns},           {"pg_get_indexdef", Step::indexes},
      {"contype = 'f'", Step::foreign_keys},     {"FROM pg_stat_statements", Step::statements},
      {"pg_stat_activity", Step::sessions},
  };
  for (const auto& [key, step] : keys)
    if (sql.find(key) != std::string::npos) return step;
  // ADD_FAILURE marks the test as failed but lets the function go on, which is needed because it
  // must return a Step. The value returned below merely lets the run finish.
  ADD_FAILURE() << "unexpected SQL: " << sql;
  return Step::facts;
}

// Holds one canned result per step and logs the SQL it is asked for. A step without an entry
// succeeds with zero rows, so a test has to script an error explicitly to see a failure.
struct ScriptedServer {
  std::map<Step, Result<std::vector<PgRow>>> answers{};
  std::vector<std::string> sent{};

  // The closure captures this, so the server must stay alive and in place for as long as the
  // returned query is used.
  PgQuery query() {
    return [this](const std::string& sql) -> Result<std::vector<PgRow>> {
      // Logged before the lookup, so queries that are answered with an error are counted in sent
      // too.
      sent.push_back(sql);
      const auto it = answers.find(step_of(sql));
      if (it == answers.end()) return std::vector<PgRow>{};
      // Returns a copy and leaves the map unchanged, so asking the same step again gives the same
      // answer.
      return it->second;
    };
  }
};

// The version text stays at 16.2 whatever version_num is. A caller passing 100023 and expecting
// major version 10 therefore proves that the major comes from the number, not from the text.
PgRow facts_row(std::int64_t version_num) {
  return pg_row({{"version", pg_text("PostgreSQL 16.2 on x86_64")},
                 {"version_num", pg_int(version_num, pg_type::int4)},
                 {"block_size", pg_int(8192, pg_type::int4)},
                 {"uptime_hours", pg_f8(100.0)},
                 {"shared_buffers_blocks", pg_int(16384)}});
}

// Bundles the snapshot with the two values the collector hands back through pointers, so that a
// test can check all three.
struct Collected {
  Result<Snapshot> snapshot;
  std::int64_t block_size;
  std::int32_t version_num;
};

Collected collect(ScriptedServer& server) {
  // These starting values show whether the collector wrote. A version_num left at 0 would be
  // noticed in the version test, and a block_size left at 8192 in the 16 kB case.
  std::int64_t block_size = 8192;
  std::int32_t version_num = 0;
  // The collector writes through both pointers during this call, so the locals are read after it
  // has returned. The result is kept even when it is an error, because some tests expect one.
  auto s = collect_postgres(server.query(),
                            PostgresCollectTarget{.database = "shop", .block_size = &block_size, .version_num = &version_num});
  return {std::move(s), block_size, version_num};
}

// Returns one element per line, so a fixture has to hold each SQL text on a single line, in the
// order sent. A newline at the end of the file adds no empty element.
std::vector<std::string> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(TD_FIXTURES) + "/engine/postgres/" + name);
  // A fatal ASSERT cannot be used in a function that returns a value. A missing file is reported
  // by name here and then yields an empty list.
  EXPECT_TRUE(in) << name;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares the complete list of SQL texts, so an extra, missing, reordered or reworded query fails
// for the version concerned.
TEST(CollectPostgresScripted, SqlTextsFollowTheServerVersion) {
  struct Case {
    std::int64_t version_num;
    std::uint32_t major;
  };
  // The expected major is the version number divided by 10000 with the remainder dropped: 130005
  // gives 13 and 160002 gives 16.
  for (const Case c : {Case{100023, 10}, Case{120010, 12}, Case{130005, 13}, Case{160002, 16}}) {
    SCOPED_TRACE(c.version_num);
    ScriptedServer server;
    server.answers[Step::facts] = std::vector<PgRow>{facts_row(c.version_num)};
    auto got = collect(server);
    ASSERT_THAT(got.snapshot, IsOk());
    EXPECT_EQ(got.snapshot->server.major_version, c.major);
    EXPECT_EQ(got.version_num, c.version_num);
    // The fixture name carries the full version number, so adding a case also needs a new file,
    // such as sql-160002.txt for 160002.
    EXPECT_EQ(server.sent, fixture_lines("sql-" + std::to_string(c.version_num) + ".txt"));
  }
}

// Checks how the statistics window is derived from uptime and last reset, and what NULL facts turn
// into.
TEST(CollectPostgresScripted, ServerFactsAndStatisticsWindow) {
  struct Case {
    const char* name;
    std::optional<double> uptime;
    std::optional<double> reset_hours;
    std::optional<std::int64_t> block_size;
    std::optional<double> window;
    std::int64_t expected_block_size;
  };
  // The window is the smaller of uptime and hours since the reset. Up for 100 hours and reset 30
  // hours ago gives 30; up for 20 with the same reset gives 20. If one of them is NULL the other
  // is used, and if both are NULL there is no window.
  const Case cases[] = {
      {"reset after start", 100.0, 30.0, 8192, 30.0, 8192},
      {"never reset", 100.0, std::nullopt, 8192, 100.0, 8192},
      {"reset before start", 20.0, 30.0, 8192, 20.0, 8192},
      {"no uptime", std::nullopt, 30.0, 8192, 30.0, 8192},
      {"neither", std::nullopt, std::nullopt, 8192, std::nullopt, 8192},
      {"block size NULL is 8192", 100.0, std::nullopt, std::nullopt, 100.0, 8192},
      {"16 kB blocks", 100.0, std::nullopt, 16384, 100.0, 16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // Every case uses a NULL version text and number 90624, so "unknown" and major version 9 are
    // expected each time, whatever the uptime and block size are.
    server.answers[Step::facts] = std::vector<PgRow>{pg_row({
        {"version", pg_null(pg_type::text)},
        {"version_num", pg_int(90624, pg_type::int4)},
        {"block_size", c.block_size ? pg_int(*c.block_size, pg_type::int4) : pg_null(pg_type::int4)},
        {"uptime_hours", c.uptime ? pg_f8(*c.uptime) : pg_null(pg_type::float8)},
        {"shared_buffers_blocks", pg_int(16384)},
    })};
    // The row is there even when its value is NULL, which differs from a window query that returns
    // no row or fails.
    server.answers[Step::window] = std::vector<PgRow>{
        pg_row({{"hours", c.reset_hours ? pg_f8(*c.reset_hours) : pg_null(pg_type::float8)}})};
    auto got = collect(server);
    ASSERT_THAT(got.snapshot, IsOk());
    const ServerInfo& info = got.snapshot->server;
    EXPECT_EQ(info.version, "unknown");
    EXPECT_EQ(info.major_version, 9u);
    // Edition and CPU count must be absent, not empty or zero, so that a reader can tell "not
    // known" from a real value.
    EXPECT_EQ(info.edition, std::nullopt);
    EXPECT_EQ(info.cpu_count, std::nullopt);
    // The product is formed before the division; 8192 / 1048576 on its own would truncate to 0.
    // 16384 blocks of 8192 bytes give 128 MB, and blocks of 16384 bytes give 256 MB.
    EXPECT_EQ(info.memory_mb, 16384 * c.expected_block_size / 1'048'576);
    EXPECT_EQ(info.stats_window_hours, c.window);
    EXPECT_EQ(got.block_size, c.expected_block_size);
    EXPECT_EQ(got.snapshot->database, "shop");
    EXPECT_EQ(got.snapshot->engine, Engine::postgres);
    EXPECT_EQ(got.snapshot->schema_version, 1u);
  }
}

// Covers the two things a caller may leave out: the query function, and the pointers for block
// size and version number.
TEST(CollectPostgresScripted, EmptySeamIsNoConnectionAndAnEmptyTargetIsNotWritten) {
  // An empty query has to come back as an error value with the same prefix as a failed version
  // query, not as an exception or a crash.
  EXPECT_THAT(collect_postgres(PgQuery{}, PostgresCollectTarget{.database = "shop"}),
              HasError("read server version: no connection to the server"));

  ScriptedServer server;
  server.answers[Step::facts] = std::vector<PgRow>{facts_row(150004)};
  // No output pointers are set here, so the collector must check them before writing. The major
  // version is still expected in the snapshot.
  auto s = collect_postgres(server.query(), PostgresCollectTarget{.database = "shop"});
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->server.major_version, 15u);
}

TEST(CollectPostgresScripted, OnlyTheServerVersionFailsTheCollection) {
  ScriptedServer failing;
  failing.answers[Step::facts] = fail("ERROR:  permission denied");
  EXPECT_THAT(collect(failing).snapshot, HasError("read server version: ERROR:  permission denied"));
  // One query sent means that collection stopped at the failed facts step and asked for nothing
  // else.
  EXPECT_EQ(failing.sent.size(), 1u);

  ScriptedServer empty;
  // A query that succeeds without rows is a separate case from one that fails. It gets its own
  // message, without the "read server version:" prefix.
  empty.answers[Step::facts] = std::vector<PgRow>{};
  EXPECT_THAT(collect(empty).snapshot, HasError("server returned no version"));
}

// One row for every list, so a failing step can be seen to leave the others alone.
ScriptedServer full_server() {
  // The window step is deliberately absent from these answers' results: it yields zero rows, and
  // the tests expect no note for that.
  ScriptedServer s;
  s.answers[Step::facts] = std::vector<PgRow>{facts_row(160002)};
  s.answers[Step::settings] = std::vector<PgRow>{pg_row({{"name", pg_text("work_mem")},
                                                         {"setting", pg_text("4096")},
                                                         {"unit", pg_text("kB")},
                                                         {"source", pg_text("default")}})};
  s.answers[Step::tables] = std::vector<PgRow>{pg_row({{"schema_name", pg_text("public", pg_type::name)},
                                                       {"table_name", pg_text("orders", pg_type::name)},
                                                       {"never_analyzed", pg_bool(false)},
                                                       {"has_pk", pg_bool(true)}})};
  // The schema and table names must match those in the tables row, because columns are attached to
  // a table by that pair. With a different name the column count in sizes would be 0.
  s.answers[Step::columns] = std::vector<PgRow>{pg_row({{"schema_name", pg_text("public", pg_type::name)},
                                                        {"table_name", pg_text("orders", pg_type::name)},
                                                        {"column_name", pg_text("id", pg_type::name)},
                                                        {"data_type", pg_text("integer")},
                                                        {"nullable", pg_bool(false)},
                                                        {"max_length", pg_int(4)}})};
  s.answers[Step::indexes] = std::vector<PgRow>{pg_row({{"index_name", pg_text("orders_pkey", pg_type::name)},
                                                        {"indisvalid", pg_bool(true)}})};
  s.answers[Step::foreign_keys] = std::vector<PgRow>{pg_row({{"fk_name", pg_text("orders_customer_fk", pg_type::name)}})};
  s.answers[Step::statements] = std::vector<PgRow>{pg_row({{"id", pg_text("42")}, {"calls", pg_int(3)}})};
  s.answers[Step::sessions] = std::vector<PgRow>{pg_row({{"pid", pg_int(77, pg_type::int4)}})};
  return s;
}

// Expected as the remedy when the tables or the indexes step fails.
constexpr const char* kMonitor = "GRANT pg_monitor TO your_role;";
// Expected as the remedy for any scripted failure of the statements step, including a timeout.
constexpr const char* kExtension =
    "CREATE EXTENSION pg_stat_statements; (also needs shared_preload_libraries = 'pg_stat_statements' and a "
    "restart)";
// Replaces the server's own error text as the note's detail when the error is taken to mean that
// the extension cannot be used.
constexpr const char* kNoExtension =
    "pg_stat_statements is not installed, so there are no per-query timings to analyse. Everything else in this "
    "scan still ran.";

// Builds the note that these tests expect last in a successful collection, whether or not other
// steps failed.
CollectionNote wait_note() {
  // The hex escapes are the UTF-8 bytes of a dash. The space after each one matters: a hex digit
  // placed directly behind it would be read as part of the escape.
  return CollectionNote{.severity = NoteSeverity::info,
                        .subject = "wait statistics",
                        .detail = "PostgreSQL does not accumulate wait statistics over time \xE2\x80\x94 pg_stat_activity "
                                  "only shows what is waiting at this instant \xE2\x80\x94 so there is no wait "
                                  "breakdown to report.",
                        .remedy = "Install the pg_wait_sampling extension if you need a wait-event history."};
}

// Notes are compared as a whole, so severity, subject, detail and remedy all have to match.
// Passing std::nullopt states that no remedy is expected.
CollectionNote degraded(const char* subject, const char* detail, std::optional<std::string> remedy) {
  return CollectionNote{.severity = NoteSeverity::degraded, .subject = subject, .detail = detail, .remedy = remedy};
}

// The braces in the test cases fill these fields by position, so reordering them would silently
// change what each case expects. The defaulted comparison lets one EXPECT_EQ cover the whole set.
struct ListSizes {
  std::size_t settings, tables, columns, indexes, foreign_keys, statements, sessions;
  bool operator==(const ListSizes&) const = default;
};

// Counts the columns of the first table, and takes 0 when there are no tables so that an empty
// vector is not indexed.
ListSizes sizes(const Snapshot& s) {
  return {s.settings.size(),     s.tables.size(),     s.tables.empty() ? 0 : s.tables[0].columns.size(),
          s.indexes.size(),      s.foreign_keys.size(), s.statements.size(), s.sessions.size()};
}

// Swaps chosen answers of a full server for errors, then checks list sizes, notes and whether the
// columns query was sent.
TEST(CollectPostgresScripted, EachFailedStepAddsItsNoteAndLeavesTheRest) {
  struct Case {
    const char* name;
    std::vector<Step> failing;
    ListSizes lists;
    std::vector<CollectionNote> notes;
  };
  // The sizes read settings, tables, columns, indexes, foreign keys, statements, sessions. A
  // failed tables step also empties columns, hence {1, 0, 0, 1, 1, 1, 1}. The order within a
  // failing list has no effect, because answers is keyed by step; the notes are expected in the
  // order the steps run.
  const Case cases[] = {
      {"nothing fails", {}, {1, 1, 1, 1, 1, 1, 1}, {wait_note()}},
      {"window fails silently", {Step::window}, {1, 1, 1, 1, 1, 1, 1}, {wait_note()}},
      {"columns fail silently", {Step::columns}, {1, 1, 0, 1, 1, 1, 1}, {wait_note()}},
      {"settings", {Step::settings}, {0, 1, 1, 1, 1, 1, 1}, {degraded("server settings", "boom", std::nullopt), wait_note()}},
      {"tables skip the columns",
       {Step::tables},
       {1, 0, 0, 1, 1, 1, 1},
       {degraded("table sizes and vacuum statistics", "boom", kMonitor), wait_note()}},
      {"indexes", {Step::indexes}, {1, 1, 1, 0, 1, 1, 1}, {degraded("index usage statistics", "boom", kMonitor), wait_note()}},
      {"foreign keys", {Step::foreign_keys}, {1, 1, 1, 1, 0, 1, 1}, {degraded("foreign keys", "boom", std::nullopt), wait_note()}},
      {"statements", {Step::statements}, {1, 1, 1, 1, 1, 0, 1}, {degraded("slow query statistics", "boom", kExtension), wait_note()}},
      {"sessions",
       {Step::sessions},
       {1, 1, 1, 1, 1, 1, 0},
       {degraded("running sessions and blocking", "boom", std::nullopt), wait_note()}},
      {"all of them, in step order",
       {Step::sessions, Step::statements, Step::foreign_keys, Step::indexes, Step::tables, Step::settings},
       {0, 0, 0, 0, 0, 0, 0},
       {degraded("server settings", "boom", std::nullopt),
        degraded("table sizes and vacuum statistics", "boom", kMonitor),
        degraded("index usage statistics", "boom", kMonitor), degraded("foreign keys", "boom", std::nullopt),
        degraded("slow query statistics", "boom", kExtension),
        degraded("running sessions and blocking", "boom", std::nullopt), wait_note()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server = full_server();
    // Overwrites the good answer from full_server, or adds an entry in the case of window, which
    // has none there.
    for (Step s : c.failing) server.answers[s] = fail("boom");
    auto got = collect(server);
    ASSERT_THAT(got.snapshot, IsOk());
    EXPECT_EQ(sizes(*got.snapshot), c.lists);
    EXPECT_EQ(got.snapshot->notes, c.notes);
    const bool columns_asked = std::any_of(server.sent.begin(), server.sent.end(),
                                           [](const std::string& sql) { return step_of(sql) == Step::columns; });
    // Without tables there is nothing to attach columns to, so the columns query must not be sent
    // at all. Checking the log shows this, whereas an empty column list alone would not.
    EXPECT_EQ(columns_asked, c.lists.tables == 1);
  }
}

TEST(CollectPostgresScripted, SlowQueryNoteExplainsAMissingExtension) {
  struct Case {
    const char* error;
    const char* detail;
  };
  // The first three errors are replaced by the explanation, and the last two are passed on word
  // for word. The upper-case variant pins down that the error text is matched case-sensitively.
  const Case cases[] = {
      {"ERROR:  relation \"pg_stat_statements\" does not exist", kNoExtension},
      {"ERROR:  permission denied for view pg_stat_statements", kNoExtension},
      {"ERROR:  column s.toplevel does not exist", kNoExtension},
      {"ERROR:  canceling statement due to statement timeout", "ERROR:  canceling statement due to statement timeout"},
      {"ERROR:  relation \"PG_STAT_STATEMENTS\" Does Not Exist", "ERROR:  relation \"PG_STAT_STATEMENTS\" Does Not Exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScriptedServer server = full_server();
    server.answers[Step::statements] = fail(c.error);
    auto got = collect(server);
    ASSERT_THAT(got.snapshot, IsOk());
    // Stops the test here if the count is wrong, since the next line indexes the list. The two
    // notes are the degraded one and the wait note.
    ASSERT_EQ(got.snapshot->notes.size(), 2u);
    EXPECT_EQ(got.snapshot->notes[0], degraded("slow query statistics", c.detail, kExtension));
  }
}

// Passing no id produces a NULL id, which hidden_row uses to imitate a row the role may not read.
PgRow statement_row(std::optional<std::string> id, std::string text, double total_ms) {
  return pg_row({{"id", id ? pg_text(*id) : pg_null(pg_type::text)},
                 {"query", pg_text(std::move(text))},
                 {"calls", pg_int(1)},
                 {"total_ms", pg_f8(total_ms)}});
}

// A role without pg_read_all_stats sees other roles' rows with this text and no id.
PgRow hidden_row(double total_ms) { return statement_row(std::nullopt, "<insufficient privilege>", total_ms); }

// Hidden rows are removed from the statements and counted into a single note, while the visible
// rows keep their order.
TEST(CollectPostgresScripted, StatementsHiddenFromThisRoleAreLeftOutWithOneNote) {
  constexpr const char* kReadAllStats = "GRANT pg_read_all_stats TO your_role;";
  struct Case {
    const char* what;
    std::vector<PgRow> rows;
    std::vector<std::string> texts;
    std::vector<CollectionNote> notes;
  };
  // With six rows of which three are hidden, three texts remain and the note says 3. One hidden
  // row switches the wording to the singular. When all rows are hidden the list is empty, but the
  // note still tells this apart from a server without statements.
  const Case cases[] = {
      {"none hidden", {statement_row("1", "SELECT $1", 9.0)}, {"SELECT $1"}, {wait_note()}},
      {"one hidden",
       {hidden_row(30.0), statement_row("1", "SELECT $1", 9.0)},
       {"SELECT $1"},
       {degraded("slow query statistics",
                 "1 statement run by another role was left out: this role may not read other roles' statement "
                 "texts, so pg_stat_statements hides it.",
                 kReadAllStats),
        wait_note()}},
      {"three hidden among visible ones",
       {hidden_row(50.0), statement_row("1", "SELECT $1", 40.0), hidden_row(30.0), hidden_row(20.0),
        statement_row("2", "UPDATE t SET v = $1", 10.0),
        // Only the exact placeholder is hidden; a text that holds it is a statement.
        statement_row("3", "SELECT '<insufficient privilege>'", 5.0)},
       {"SELECT $1", "UPDATE t SET v = $1", "SELECT '<insufficient privilege>'"},
       {degraded("slow query statistics",
                 "3 statements run by other roles were left out: this role may not read other roles' statement "
                 "texts, so pg_stat_statements hides them.",
                 kReadAllStats),
        wait_note()}},
      {"all hidden",
       {hidden_row(2.0), hidden_row(1.0)},
       {},
       {degraded("slow query statistics",
                 "2 statements run by other roles were left out: this role may not read other roles' statement "
                 "texts, so pg_stat_statements hides them.",
                 kReadAllStats),
        wait_note()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server = full_server();
    server.answers[Step::statements] = c.rows;
    auto got = collect(server);
    ASSERT_THAT(got.snapshot, IsOk());
    std::vector<std::string> texts;
    for (const Statement& st : got.snapshot->statements) texts.push_back(st.text);
    EXPECT_EQ(texts, c.texts);
    // The note about hidden statements comes before the wait note, as the notes for failed steps
    // do.
    EXPECT_EQ(got.snapshot->notes, c.notes);
  }
}

// Both places where SQL text enters the snapshot, statements and sessions, have to mask password
// literals.
TEST(CollectPostgresScripted, PasswordLiteralsNeverReachTheRecords) {
  ScriptedServer server = full_server();
  // The second text is an E'' string with a backslash-escaped quote inside. A mask that ended at
  // that quote would leave the rest of the password in the record. The expected result drops the E
  // prefix along with the literal.
  server.answers[Step::statements] = std::vector<PgRow>{
      statement_row("7", "CREATE ROLE app LOGIN PASSWORD 'hunter2'", 3.0),
      statement_row("8", "ALTER ROLE app PASSWORD E'hun\\'ter2'", 2.0)};
  // The second session has a NULL query, which has to pass through the masking and stay absent
  // rather than become an empty string.
  server.answers[Step::sessions] = std::vector<PgRow>{
      pg_row({{"pid", pg_int(77, pg_type::int4)}, {"query", pg_text("ALTER USER app WITH PASSWORD 'hunter2'")}}),
      pg_row({{"pid", pg_int(78, pg_type::int4)}, {"query", pg_null(pg_type::text)}})};
  auto got = collect(server);
  ASSERT_THAT(got.snapshot, IsOk());
  const Snapshot& s = *got.snapshot;
  ASSERT_EQ(s.statements.size(), 2u);
  EXPECT_EQ(s.statements[0].text, "CREATE ROLE app LOGIN PASSWORD '********'");
  EXPECT_EQ(s.statements[1].text, "ALTER ROLE app PASSWORD '********'");
  ASSERT_EQ(s.sessions.size(), 2u);
  EXPECT_EQ(s.sessions[0].query, "ALTER USER app WITH PASSWORD '********'");
  EXPECT_EQ(s.sessions[1].query, std::nullopt);
}

// Follows one set of rows per list through to complete records, including NULLs, missing columns,
// duplicate names and rows that match nothing.
TEST(CollectPostgresScripted, RowsBecomeRecords) {
  // The two times differ in both parts, so swapping last_vacuum and last_analyze, or losing the
  // nanoseconds, changes the result.
  const UtcTime t1{.seconds = 1'700'000'000, .nanos = 0};
  const UtcTime t2{.seconds = 1'700'003'600, .nanos = 500};
  ScriptedServer server;
  server.answers[Step::facts] = std::vector<PgRow>{facts_row(160002)};
  server.answers[Step::tables] = std::vector<PgRow>{
      pg_row({{"schema_name", pg_text("public", pg_type::name)},
              {"table_name", pg_text("orders", pg_type::name)},
              {"row_count", pg_int(1000)},
              {"never_analyzed", pg_bool(false)},
              {"total_bytes", pg_int(81920)},
              {"index_bytes", pg_int(16384)},
              {"seq_scan", pg_int(12)},
              {"idx_scan", pg_int(3)},
              {"dead_rows", pg_int(400)},
              {"last_vacuum", pg_time(t1)},
              {"last_analyze", pg_time(t2)},
              {"has_pk", pg_bool(true)}}),
      // Never analysed: last_analyze stays none although the column has a time.
      pg_row({{"schema_name", pg_text("public", pg_type::name)},
              {"table_name", pg_text("events", pg_type::name)},
              {"row_count", pg_int(0)},
              {"never_analyzed", pg_bool(true)},
              {"dead_rows", pg_null(pg_type::int8)},
              {"last_analyze", pg_time(t2)},
              {"has_pk", pg_null(pg_type::boolean)}}),
      // The same name twice: columns go to the first.
      pg_row({{"schema_name", pg_text("public", pg_type::name)}, {"table_name", pg_text("orders", pg_type::name)}}),
  };
  // A max_length of -1 stands for no limit and is expected as an absent value in the record.
  auto column = [](const char* table, const char* name, const char* type, bool nullable, std::int64_t len) {
    return pg_row({{"schema_name", pg_text("public", pg_type::name)},
                   {"table_name", pg_text(table, pg_type::name)},
                   {"column_name", pg_text(name, pg_type::name)},
                   {"data_type", pg_text(type)},
                   {"nullable", pg_bool(nullable)},
                   {"max_length", pg_int(len)}});
  };
  // The rows alternate between tables, so columns have to be attached by name and not by position.
  // The row for "gone" matches no table and is dropped without creating one. The varchar column
  // keeps its (40) in data_type although its max_length is absent.
  server.answers[Step::columns] = std::vector<PgRow>{
      column("orders", "id", "integer", false, 4), column("events", "payload", "text", true, -1),
      column("gone", "x", "integer", true, 4), column("orders", "note", "character varying(40)", true, -1)};
  // Quoted key and included columns are expected unquoted, while the expression lower(email) and
  // the full definition stay as they are.
  server.answers[Step::indexes] = std::vector<PgRow>{
      pg_row({{"schema_name", pg_text("public", pg_type::name)},
              {"table_name", pg_text("orders", pg_type::name)},
              {"index_name", pg_text("orders_customer_idx", pg_type::name)},
              {"definition", pg_text("CREATE INDEX orders_customer_idx ON public.orders USING btree (\"CustomerId\") INCLUDE (\"Note\", total)")},
              {"indisunique", pg_bool(false)},
              {"indisprimary", pg_bool(false)},
              {"indisvalid", pg_bool(true)},
              {"is_partial", pg_bool(true)},
              {"size_bytes", pg_int(8192)},
              {"scans", pg_int(5)},
              {"table_writes", pg_int(77)},
              {"key_columns", pg_texts({"\"CustomerId\"", "lower(email)"})},
              {"included_columns", pg_texts({"\"Note\"", "total"})}}),
      pg_row({{"index_name", pg_text("broken_idx", pg_type::name)}, {"indisvalid", pg_null(pg_type::boolean)}}),
  };
  // These column names arrive as an array of the name type and already without quotes, unlike the
  // index columns above.
  server.answers[Step::foreign_keys] = std::vector<PgRow>{
      pg_row({{"fk_name", pg_text("orders_customer_fk", pg_type::name)},
              {"schema_name", pg_text("public", pg_type::name)},
              {"table_name", pg_text("orders", pg_type::name)},
              {"ref_schema", pg_text("public", pg_type::name)},
              {"ref_table", pg_text("customers", pg_type::name)},
              {"columns", pg_texts({"CustomerId", "region"}, pg_type::name_array)}})};
  // The id is carried as text, so its minus sign and digits survive unchanged. A NULL
  // physical_reads must stay absent instead of turning into 0.
  server.answers[Step::statements] = std::vector<PgRow>{
      pg_row({{"id", pg_text("-123456789")},
              {"query", pg_text("SELECT $1")},
              {"calls", pg_int(17)},
              {"total_ms", pg_f8(34.5)},
              {"mean_ms", pg_f8(2.0)},
              {"max_ms", pg_f8(9.25)},
              {"rows_returned", pg_int(17)},
              {"logical_reads", pg_int(100)},
              {"physical_reads", pg_null(pg_type::int8)},
              {"temp_blocks", pg_int(3)}})};
  // The first session has two blockers, of which the record keeps the first, 4711. The second
  // covers the fallbacks: a NULL pid gives an empty id, a NULL state gives "unknown", a missing
  // duration gives 0 and an empty blocker list gives no blocker.
  server.answers[Step::sessions] = std::vector<PgRow>{
      pg_row({{"pid", pg_int(4713, pg_type::int4)},
              {"state", pg_text("active")},
              {"duration_seconds", pg_f8(1.5)},
              {"query", pg_text("UPDATE orders SET total = 0")},
              {"wait", pg_text("Lock:relation")},
              {"blockers", pg_ints({4711, 4712})}}),
      pg_row({{"pid", pg_null(pg_type::int4)},
              {"state", pg_null(pg_type::text)},
              {"wait", pg_null(pg_type::text)},
              {"blockers", pg_ints({})}}),
  };
  auto got = collect(server);
  ASSERT_THAT(got.snapshot, IsOk());
  const Snapshot& s = *got.snapshot;

  ASSERT_EQ(s.tables.size(), 3u);
  // The whole record is compared, so fields not named here must hold their defaults. The extra
  // parentheses are needed because the preprocessor would otherwise split the macro argument at
  // the commas inside the braces.
  EXPECT_EQ(s.tables[0], (TableStat{.schema = "public",
                                    .name = "orders",
                                    .row_count = 1000,
                                    .total_bytes = 81920,
                                    .index_bytes = 16384,
                                    .has_primary_key = true,
                                    .columns = {{.name = "id", .data_type = "integer", .nullable = false, .max_length = 4},
                                                {.name = "note",
                                                 .data_type = "character varying(40)",
                                                 .nullable = true,
                                                 .max_length = std::nullopt}},
                                    .full_scans = 12,
                                    .index_lookups = 3,
                                    .dead_rows = 400,
                                    .last_vacuum = t1,
                                    .last_analyze = t2}));
  // A NULL has_pk counts as no primary key, whereas a NULL dead_rows remains unknown.
  EXPECT_EQ(s.tables[1], (TableStat{.schema = "public",
                                    .name = "events",
                                    .has_primary_key = false,
                                    .columns = {{.name = "payload", .data_type = "text", .nullable = true, .max_length = std::nullopt}},
                                    .dead_rows = std::nullopt,
                                    .last_analyze = std::nullopt}));
  EXPECT_THAT(s.tables[2].columns, IsEmpty());

  ASSERT_EQ(s.indexes.size(), 2u);
  EXPECT_EQ(s.indexes[0],
            (IndexStat{.schema = "public",
                       .table = "orders",
                       .name = "orders_customer_idx",
                       .columns = {"CustomerId", "lower(email)"},
                       .included = {"Note", "total"},
                       .definition = "CREATE INDEX orders_customer_idx ON public.orders USING btree (\"CustomerId\") INCLUDE (\"Note\", total)",
                       .is_partial = true,
                       .size_bytes = 8192,
                       .seeks = 5,
                       .updates = 77}));
  // The second index has a NULL indisvalid, which is treated like false, so the index is reported
  // as invalid.
  EXPECT_TRUE(s.indexes[1].is_invalid);
  EXPECT_FALSE(s.indexes[0].is_invalid);

  EXPECT_THAT(s.foreign_keys, ElementsAre(ForeignKey{.name = "orders_customer_fk",
                                                     .schema = "public",
                                                     .table = "orders",
                                                     .columns = {"CustomerId", "region"},
                                                     .referenced_schema = "public",
                                                     .referenced_table = "customers"}));
  // Temporary blocks are converted to bytes with the server's block size: 3 blocks of 8192 bytes
  // make 24576.
  EXPECT_THAT(s.statements, ElementsAre(Statement{.id = "-123456789",
                                                  .text = "SELECT $1",
                                                  .calls = 17,
                                                  .total_time_ms = 34.5,
                                                  .mean_time_ms = 2.0,
                                                  .max_time_ms = 9.25,
                                                  .rows_returned = 17,
                                                  .logical_reads = 100,
                                                  .physical_reads = std::nullopt,
                                                  .temp_bytes = 3 * 8192}));
  EXPECT_THAT(s.sessions, ElementsAre(SessionInfo{.session_id = "4713",
                                                  .state = "active",
                                                  .duration_seconds = 1.5,
                                                  .query = "UPDATE orders SET total = 0",
                                                  .blocked_by = "4711",
                                                  .wait_type = "Lock:relation"},
                                      SessionInfo{.session_id = "",
                                                  .state = "unknown",
                                                  .duration_seconds = 0.0,
                                                  .query = std::nullopt,
                                                  .blocked_by = std::nullopt,
                                                  .wait_type = std::nullopt}));
}

// Quotes are removed when the entire text is one quoted identifier, and doubled quotes inside it
// become single ones. Other input has to come back unchanged.
TEST(UnquoteIndexColumn, OnlyASingleQuotedIdentifier) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The text "A" || "B" begins and ends with a quote, but the lone quotes inside show that it is
  // an expression, so it stays. In the last two cases the inner part a"" holds a complete pair and
  // gives a", while the inner part a" has an unpaired quote and leaves the input as it was. An
  // empty pair and a single quote character are also kept.
  const Case cases[] = {
      {"customer_id", "customer_id"},
      {"\"CustomerId\"", "CustomerId"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"order\"", "order"},
      {"\"A\" || \"B\"", "\"A\" || \"B\""},
      {"lower(\"Email\")", "lower(\"Email\")"},
      {"(\"Total\" * 2)", "(\"Total\" * 2)"},
      {"\"\"", "\"\""},
      {"\"", "\""},
      {"\"a\"\"\"", "a\""},
      {"\"a\"\"", "\"a\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unquote_index_column(c.in), c.out);
  }
}

}  // namespace
}  // namespace td
