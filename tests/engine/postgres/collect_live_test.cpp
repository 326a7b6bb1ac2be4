// Collecting a fixture database with a planted workload from the live cluster.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/connection.h"
#include "engine/live_postgres.h"
#include "engine/postgres/collect.h"
#include "engine/postgres/rows.h"
#include "json/value.h"
#include "profiles/profile_json.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::IsOk;
using ::td::testing::RawConn;
using ::td::testing::exec;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A database of its own for one test process, with the workload of workload.sql planted and
// its statistics flushed; dropped again at the end.
class FixtureDatabase {
 public:
  // The process id in the name keeps test processes running at the same time apart. The name goes
  // into the SQL unquoted, so the tag must be plain lower-case letters, digits or underscores. The
  // settings are kept by reference and must outlive this object.
  FixtureDatabase(const testing::LivePostgres& pg, const std::string& tag)
      : pg_(pg), name_("td_fx_" + tag + "_" + std::to_string(getpid())) {
    // A second connection to another database stays open for the whole lifetime, because a session
    // cannot drop the database it is connected to.
    control_ = testing::admin_connect(pg, pg.database);
    // Clears a database left by an earlier process that had the same id; FORCE ends sessions still
    // connected to it.
    exec(control_.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    exec(control_.get(), "CREATE DATABASE " + name_);
    admin_ = testing::admin_connect(pg, name_);
    exec(admin_.get(), read_text(std::string(TD_FIXTURES) + "/engine/postgres/workload.sql"));
    // A unique index over duplicates, built concurrently, fails and leaves an invalid index behind.
    PGresult* r = PQexec(admin_.get(), "CREATE UNIQUE INDEX CONCURRENTLY dupes_v_idx ON dupes (v)");
    // The failure is wanted, and the is_invalid check reads the index it leaves. CREATE INDEX
    // CONCURRENTLY cannot run inside a transaction block, so it is sent as a command of its own.
    EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
    PQclear(r);
    // Only the workload below should count as statements of this database.
    exec(admin_.get(),
         "SELECT pg_stat_statements_reset(0, (SELECT oid FROM pg_database WHERE datname = current_database()), 0)");
    // Gives the exact full_scans count of 5 that the snapshot test expects, so another scan of
    // audit_log in the fixture would break that check.
    for (int i = 0; i < 5; ++i) exec(admin_.get(), "SELECT count(*) FROM audit_log");
    // The value is passed as a parameter so the statement is recorded with $1 in its text. Each
    // run returns one row, which makes 17 calls and 17 rows.
    for (int i = 0; i < 17; ++i) {
      const char* values[] = {"open"};
      PGresult* q = PQexecParams(admin_.get(), "SELECT count(*) FROM orders WHERE status = $1", 1, nullptr, values,
                                 nullptr, nullptr, 0);
      EXPECT_EQ(PQresultStatus(q), PGRES_TUPLES_OK);
      PQclear(q);
    }
    // With so little memory the sort of 50,000 hashes goes to temporary files, which gives the
    // statement its temp_bytes.
    exec(admin_.get(), "SET work_mem = '64kB'");
    // OFFSET keeps the planner from merging the subquery into the outer count, where the order
    // would not matter and the sort could disappear.
    exec(admin_.get(), "SELECT count(*) FROM (SELECT md5(g::text) AS h FROM generate_series(1, 50000) g ORDER BY h OFFSET 1) s");
    exec(admin_.get(), "RESET work_mem");
    // The cumulative statistics reach shared memory when the backend next goes idle.
    exec(admin_.get(), "SELECT pg_stat_force_next_flush()");
    // One more round trip, so the backend has been idle after the flush request before the
    // constructor returns.
    exec(admin_.get(), "SELECT 1");
  }

  // The connection to the fixture goes first, then the drop runs over control_, which is still
  // open because members are destroyed after this body.
  ~FixtureDatabase() {
    admin_.reset();
    exec(control_.get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }

  const std::string& name() const { return name_; }
  PGconn* admin() const { return admin_.get(); }
  RawConn connect_admin() const { return testing::admin_connect(pg_, name_); }

 private:
  const testing::LivePostgres& pg_;
  std::string name_;
  RawConn control_;
  RawConn admin_;
};

// The lookup helpers return pointers into the snapshot, valid as long as it lives, or null when
// there is no match. They consider just the public schema, so a table of the same name elsewhere
// is passed over.
const TableStat* table(const Snapshot& s, std::string_view name) {
  for (const auto& t : s.tables)
    if (t.schema == "public" && t.name == name) return &t;
  return nullptr;
}

const IndexStat* index(const Snapshot& s, std::string_view name) {
  for (const auto& i : s.indexes)
    if (i.schema == "public" && i.name == name) return &i;
  return nullptr;
}

// Searches by the referencing table and returns its first key, so it suits tables where one key is
// of interest.
const ForeignKey* foreign_key(const Snapshot& s, std::string_view table_name) {
  for (const auto& f : s.foreign_keys)
    if (f.schema == "public" && f.table == table_name) return &f;
  return nullptr;
}

// Session ids are text in the snapshot, so the process id is compared in its decimal form.
const SessionInfo* session(const Snapshot& s, int pid) {
  for (const auto& x : s.sessions)
    if (x.session_id == std::to_string(pid)) return &x;
  return nullptr;
}

TEST(CollectPostgresLive, PlantedWorkloadShowsInEveryList) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  FixtureDatabase db(pg, "collect");

  // A session holding a row lock, idle in its transaction, and one waiting for it.
  RawConn holder = db.connect_admin();
  // The transaction is left open on purpose: its row lock must last until the snapshot has been
  // taken.
  exec(holder.get(), "BEGIN");
  exec(holder.get(), "UPDATE locks SET v = v + 1 WHERE id = 1");
  RawConn waiter = db.connect_admin();
  // Sends without waiting for the result. A blocking call would hang, because the lock is released
  // further down by this same thread.
  ASSERT_EQ(PQsendQuery(waiter.get(), "UPDATE locks SET v = v + 1 WHERE id = 1"), 1);
  const int holder_pid = PQbackendPID(holder.get());
  const int waiter_pid = PQbackendPID(waiter.get());
  // Waits up to 100 times 50 ms, five seconds, until the server lists the waiter as blocked.
  // Collecting earlier could catch it before it reaches the lock.
  for (int i = 0; i < 100; ++i) {
    if (exec(db.admin(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(waiter_pid) +
                             " AND wait_event_type = 'Lock'") == "1")
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  auto profile = testing::live_profile(pg, pg.port);
  profile.database = db.name();
  const auto before = std::chrono::system_clock::now();
  auto conn = connect(profile, pg.password);
  ASSERT_THAT(conn, IsOk());
  auto snapshot = collect_snapshot(*conn);
  const auto after = std::chrono::system_clock::now();
  ASSERT_THAT(snapshot, IsOk());
  const Snapshot& s = *snapshot;
  // Refers into conn, so it must not be used after conn is overwritten at the end of the test.
  const auto& pgc = std::get<PostgresConnection>(*conn);
  EXPECT_EQ(pgc.block_size, 8192);
  // PostgreSQL numbers its versions as major * 10000 + minor, so 150000 is 15.0.
  EXPECT_GE(pgc.version_num, 150000);

  EXPECT_EQ(s.engine, Engine::postgres);
  EXPECT_EQ(s.database, db.name());
  EXPECT_THAT(s.server.version, HasSubstr("PostgreSQL 15."));
  EXPECT_EQ(s.server.major_version, 15u);
  EXPECT_EQ(s.server.memory_mb, 128);  // initdb's shared_buffers of 128MB
  ASSERT_TRUE(s.server.stats_window_hours.has_value());
  EXPECT_GT(*s.server.stats_window_hours, 0.0);
  // One second of slack on both sides covers the fractions lost when the times are cut to whole
  // seconds.
  EXPECT_GE(s.collected_at.seconds, std::chrono::system_clock::to_time_t(before) - 1);
  EXPECT_LE(s.collected_at.seconds, std::chrono::system_clock::to_time_t(after) + 1);

  // Exactly the single info note of a successful collection.
  ASSERT_EQ(s.notes.size(), 1u);
  EXPECT_EQ(s.notes[0].severity, NoteSeverity::info);
  EXPECT_EQ(s.notes[0].subject, "wait statistics");

  // 21 settings, reset values rather than this session's.
  EXPECT_EQ(s.settings.size(), 21u);
  const auto timeout = std::find_if(s.settings.begin(), s.settings.end(),
                                    [](const Setting& x) { return x.name == "statement_timeout"; });
  ASSERT_NE(timeout, s.settings.end());
  // Zero means no timeout. The collecting session may run with a limit of its own, which must not
  // show up here.
  EXPECT_EQ(timeout->value, "0");
  EXPECT_EQ(timeout->unit, "ms");
  EXPECT_THAT(s.settings, Contains(Field(&Setting::name, "shared_preload_libraries")));

  const TableStat* audit = table(s, "audit_log");
  ASSERT_NE(audit, nullptr);
  EXPECT_FALSE(audit->has_primary_key);
  EXPECT_EQ(audit->row_count, 0);
  EXPECT_EQ(audit->last_analyze, std::nullopt);
  // The five counts run by the fixture, each a full scan.
  EXPECT_EQ(audit->full_scans, 5);
  EXPECT_THAT(audit->columns, ElementsAre(TableColumn{.name = "at", .data_type = "timestamp with time zone", .nullable = true, .max_length = 8},
                                          TableColumn{.name = "message", .data_type = "text", .nullable = true, .max_length = std::nullopt}));

  const TableStat* orders = table(s, "orders");
  ASSERT_NE(orders, nullptr);
  EXPECT_TRUE(orders->has_primary_key);
  EXPECT_EQ(orders->row_count, 20000);
  EXPECT_TRUE(orders->last_analyze.has_value());
  EXPECT_GT(orders->total_bytes, orders->index_bytes);
  EXPECT_GT(orders->index_bytes, 0);
  // A lower bound: the 17 parameterised counts contribute one lookup each, and other statements
  // may add more.
  EXPECT_GE(orders->index_lookups, 17);
  ASSERT_EQ(orders->columns.size(), 5u);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(orders->columns[0], (TableColumn{.name = "id", .data_type = "integer", .nullable = false, .max_length = 4}));
  EXPECT_EQ(orders->columns[3].data_type, "numeric(10,2)");

  const TableStat* churn = table(s, "churn");
  ASSERT_NE(churn, nullptr);
  EXPECT_EQ(churn->dead_rows, 400);

  const TableStat* invoices = table(s, "invoices");
  ASSERT_NE(invoices, nullptr);
  EXPECT_EQ(invoices->columns[1].name, "CustomerId");

  // Indexes.
  const IndexStat* mixed = index(s, "invoices_customer_idx");
  ASSERT_NE(mixed, nullptr);
  EXPECT_THAT(mixed->columns, ElementsAre("CustomerId"));
  // The definition quotes the mixed-case column as SQL needs it, while the columns list above
  // holds the bare name.
  EXPECT_EQ(mixed->definition, "CREATE INDEX invoices_customer_idx ON public.invoices USING btree (\"CustomerId\")");

  const IndexStat* pkey = index(s, "order_lines_pkey");
  ASSERT_NE(pkey, nullptr);
  EXPECT_TRUE(pkey->is_primary_key);
  EXPECT_TRUE(pkey->is_unique);
  // Key order matters here: order_id comes first, so this index can also serve lookups by order_id
  // alone.
  EXPECT_THAT(pkey->columns, ElementsAre("order_id", "line_no"));

  const IndexStat* unused = index(s, "orders_created_idx");
  ASSERT_NE(unused, nullptr);
  // No reads but at least one write per row of the 20,000: the pattern of an index that costs more
  // than it gives.
  EXPECT_EQ(unused->seeks, 0);
  EXPECT_GT(unused->size_bytes, 0);
  EXPECT_GE(unused->updates, 20000);

  const IndexStat* narrow = index(s, "orders_status_idx");
  const IndexStat* wide = index(s, "orders_status_total_idx");
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_THAT(narrow->columns, ElementsAre("status"));
  // The narrow index is a leading part of this one, so the pair plants a redundant index.
  EXPECT_THAT(wide->columns, ElementsAre("status", "total"));
  EXPECT_GT(index(s, "orders_pkey")->seeks, 0);  // foreign-key checks of order_lines

  const IndexStat* expression = index(s, "customers_email_lower_idx");
  ASSERT_NE(expression, nullptr);
  // An expression has no column name, so its SQL text takes that place.
  EXPECT_THAT(expression->columns, ElementsAre("lower(email)"));

  const IndexStat* partial = index(s, "orders_open_created_idx");
  ASSERT_NE(partial, nullptr);
  EXPECT_TRUE(partial->is_partial);
  EXPECT_FALSE(narrow->is_partial);

  const IndexStat* include = index(s, "customers_region_idx");
  ASSERT_NE(include, nullptr);
  EXPECT_THAT(include->columns, ElementsAre("region"));
  // INCLUDE columns are stored but not searchable, so they must stay out of the key columns.
  EXPECT_THAT(include->included, ElementsAre("email"));

  const IndexStat* invalid = index(s, "dupes_v_idx");
  ASSERT_NE(invalid, nullptr);
  // The index left by the failed concurrent build in the fixture. It is still marked unique,
  // although its table holds duplicates.
  EXPECT_TRUE(invalid->is_invalid);
  EXPECT_TRUE(invalid->is_unique);
  EXPECT_FALSE(narrow->is_invalid);

  // Foreign keys, referencing columns in constraint order.
  const ForeignKey* two_column = foreign_key(s, "shipments");
  ASSERT_NE(two_column, nullptr);
  EXPECT_THAT(two_column->columns, ElementsAre("customer_id", "region"));
  EXPECT_EQ(two_column->referenced_table, "customers");
  const ForeignKey* mixed_fk = foreign_key(s, "invoices");
  ASSERT_NE(mixed_fk, nullptr);
  EXPECT_THAT(mixed_fk->columns, ElementsAre("CustomerId"));
  EXPECT_EQ(s.foreign_keys.size(), 4u);
  const TableStat* events = table(s, "events");
  ASSERT_NE(events, nullptr);
  EXPECT_EQ(events->row_count, 12000);
  EXPECT_FALSE(events->has_primary_key);

  // Statements.
  auto statement = [&](std::string_view text) -> const Statement* {
    // Matches on part of the text and returns the first hit, so the text searched for has to be
    // distinctive.
    for (const auto& st : s.statements)
      if (st.text.find(text) != std::string::npos) return &st;
    return nullptr;
  };
  const Statement* counted = statement("SELECT count(*) FROM orders WHERE status = $1");
  ASSERT_NE(counted, nullptr);
  // Exact because the fixture resets the statement statistics just before its workload runs.
  EXPECT_EQ(counted->calls, 17);
  EXPECT_EQ(counted->rows_returned, 17);
  EXPECT_GT(counted->total_time_ms, 0.0);
  EXPECT_FALSE(counted->id.empty());
  EXPECT_TRUE(counted->logical_reads.has_value());
  // Compares an optional with a number, so this also requires that the value is present and not
  // merely missing.
  EXPECT_EQ(counted->temp_bytes, 0);
  const Statement* spill = statement("ORDER BY h");
  ASSERT_NE(spill, nullptr);
  ASSERT_TRUE(spill->temp_bytes.has_value());
  EXPECT_GT(*spill->temp_bytes, 0);
  // PostgreSQL counts temporary data in blocks, so the byte figure must be a whole multiple of the
  // 8192-byte block size.
  EXPECT_EQ(*spill->temp_bytes % 8192, 0);
  // Statements must come sorted by total time, longest first; equal times are allowed.
  for (std::size_t i = 1; i < s.statements.size(); ++i)
    EXPECT_GE(s.statements[i - 1].total_time_ms, s.statements[i].total_time_ms);

  // Sessions, our own left out.
  const SessionInfo* blocker = session(s, holder_pid);
  ASSERT_NE(blocker, nullptr);
  EXPECT_EQ(blocker->state, "idle in transaction");
  EXPECT_EQ(blocker->blocked_by, std::nullopt);
  const SessionInfo* blocked = session(s, waiter_pid);
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(blocked->state, "active");
  EXPECT_EQ(blocked->blocked_by, std::to_string(holder_pid));
  // A second update of a locked row waits for the first transaction to end, so the lock is on its
  // transaction id and not on the table.
  EXPECT_EQ(blocked->wait_type, "Lock:transactionid");
  EXPECT_THAT(blocked->query, ::testing::Optional(HasSubstr("UPDATE locks")));
  // The collector's own backend is connected to the same database and must not be reported.
  EXPECT_EQ(session(s, PQbackendPID(std::get<PostgresConnection>(*conn).client.raw())), nullptr);

  // Ends the lock wait so the waiter's update can finish. Without it the loop below would block in
  // PQgetResult(), which has to be called until it returns null.
  exec(holder.get(), "ROLLBACK");
  while (PGresult* r = PQgetResult(waiter.get())) PQclear(r);

  // Dropping the connection ends its backend.
  conn = fail("dropped");
  // The application name tells the client's backends from the fixture's own connections, which are
  // still open.
  EXPECT_EQ(testing::backends_left(db.admin(), "datname = '" + db.name() + "' AND application_name = 'Quarl Tunedesk'"), 0);
}

TEST(CollectPostgresLive, ServerWithoutStatementStatistics) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto conn = connect(testing::live_profile(pg, pg.notls_port), pg.password);
  ASSERT_THAT(conn, IsOk());
  auto s = collect_snapshot(*conn);
  ASSERT_THAT(s, IsOk());
  // Missing statement statistics reduce the snapshot but do not fail it: the list is empty and the
  // first note says why.
  EXPECT_TRUE(s->statements.empty());
  EXPECT_THAT(s->notes, ElementsAre(CollectionNote{.severity = NoteSeverity::degraded,
                                                   .subject = "slow query statistics",
                                                   .detail = "pg_stat_statements is not installed, so there are no "
                                                             "per-query timings to analyse. Everything else in this "
                                                             "scan still ran.",
                                                   .remedy = "CREATE EXTENSION pg_stat_statements; (also needs "
                                                             "shared_preload_libraries = 'pg_stat_statements' and a "
                                                             "restart)"},
                                    Field(&CollectionNote::subject, "wait statistics")));
}

TEST(PostgresRowsLive, BinaryValuesIgnoreDateStyleAndTimeZone) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  auto conn = connect(testing::live_profile(pg, pg.port), pg.password);
  ASSERT_THAT(conn, IsOk());
  auto& client = std::get<PostgresConnection>(*conn).client;
  // Each of these settings changes how values look as text. Results read in binary form must come
  // out the same in spite of them.
  ASSERT_THAT(run_postgres_batch(client, "SET TimeZone = 'Asia/Kathmandu'; SET DateStyle = 'German, DMY'; "
                                         "SET extra_float_digits = -15; SET lc_numeric = 'C'"),
              IsOk());
  auto rows = query_postgres(
      client,
      "SELECT 7::bigint AS big, -3 AS int, 2::smallint AS small, 1.5::numeric AS num, 2.5::real AS real, "
      "0.1::float8 AS dbl, NULL::float8 AS dbl_null, NULL::boolean AS flag_null, true AS flag, "
      "'pg_class'::name AS nm, 'x'::varchar AS vc, 'ab'::char(3) AS ch, 'caf\xC3\xA9'::text AS txt, "
      "timestamptz '2025-03-01 08:05:09.12+00' AS at, ARRAY['a', 'B c']::text[] AS texts, "
      "ARRAY['x']::name[] AS names, ARRAY[4711, 4712] AS ints, '{}'::text[] AS none");
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  const PgRow& r = rows->front();
  EXPECT_EQ(read_postgres_f64(r, "big"), 7.0);
  EXPECT_EQ(read_postgres_i64(r, "int"), -3);
  // A reader gives no value for a column type it does not handle, so smallint, numeric and real
  // columns need a cast in the query to be read.
  EXPECT_EQ(read_postgres_i64(r, "small"), std::nullopt);
  EXPECT_EQ(read_postgres_f64(r, "num"), std::nullopt);
  EXPECT_EQ(read_postgres_f64(r, "real"), std::nullopt);
  EXPECT_EQ(read_postgres_f64(r, "dbl"), 0.1);
  EXPECT_EQ(read_postgres_f64(r, "dbl_null"), std::nullopt);
  // A NULL flag reads as false, unlike the number and text readers, which report a missing value.
  EXPECT_FALSE(read_postgres_bool(r, "flag_null"));
  EXPECT_TRUE(read_postgres_bool(r, "flag"));
  EXPECT_EQ(read_postgres_text(r, "nm"), "pg_class");
  EXPECT_EQ(read_postgres_text(r, "vc"), "x");
  // char(3) pads with blanks, and the reader keeps the padding.
  EXPECT_EQ(read_postgres_text(r, "ch"), "ab ");
  EXPECT_EQ(read_postgres_text(r, "txt"), "caf\xC3\xA9");
  EXPECT_EQ(read_postgres_text(r, "int"), std::nullopt);
  // Midnight UTC of 2025-03-01 is 1,740,787,200; adding 8 hours, 5 minutes and 9 seconds (29,109)
  // gives the expected value. The .12 seconds are 120,000,000 ns.
  EXPECT_EQ(read_postgres_time(r, "at"), (UtcTime{.seconds = 1'740'816'309, .nanos = 120'000'000}));
  EXPECT_EQ(read_postgres_text_list(r, "texts"), (std::vector<std::string>{"a", "B c"}));
  EXPECT_EQ(read_postgres_text_list(r, "names"), (std::vector<std::string>{"x"}));
  // An empty array is an empty list, which is not the same as no value.
  EXPECT_EQ(read_postgres_text_list(r, "none"), std::vector<std::string>{});
  EXPECT_EQ(read_postgres_i32_list(r, "ints"), (std::vector<std::int32_t>{4711, 4712}));
}

// Returns what the command prints to its standard output; redirect inside the command to catch
// errors as well. The status is the raw one from pclose(), so a non-zero exit code has to be
// unpacked with WEXITSTATUS.
std::string run_tool(const std::string& command, int& status) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = pclose(p);
  return out;
}

TEST(CollectPostgresLive, DevToolCollectThenAnalyseFindsThePlantedProblems) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  FixtureDatabase db(pg, "devtool");
  char dir_template[] = "/tmp/td-collect-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string profile = dir + "/profile.json";
  {
    // The example a newcomer copies, with the fields it asks them to edit filled in.
    auto example = deserialize_connection_profile(read_text(std::string(TD_EXAMPLES) + "/postgres-profile.json"));
    ASSERT_THAT(example, IsOk());
    example->host = pg.host;
    example->port = pg.port;
    example->database = db.name();
    example->username = pg.user;
    example->trust_server_certificate = true;  // the test cluster's certificate is self-signed
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(profile) << serialize_connection_profile(*example);
  }
  // The tool takes the password from its environment, which the child process inherits. It stays
  // set for later tests in this process.
  setenv("TUNEDESK_PASSWORD", pg.password.c_str(), 1);
  int status = 0;
  run_tool(std::string(TD_DEV_TOOL) + " collect " + profile + " > " + dir + "/snapshot.json", status);
  ASSERT_EQ(status, 0);
  EXPECT_THAT(read_text(dir + "/snapshot.json"), HasSubstr("\"database\": \"" + db.name() + "\""));

  // Error output is merged in so that a failure shows its reason. A successful run must therefore
  // print nothing but JSON, or the parse below fails.
  const std::string analysis = run_tool(std::string(TD_DEV_TOOL) + " analyse " + dir + "/snapshot.json 2>&1", status);
  // Runs before the assertion, which would leave the test and the directory behind if it failed.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << analysis;
  auto parsed = json::parse_value(analysis);
  ASSERT_THAT(parsed, IsOk());

  // rule id -> the objects it was reported on
  std::vector<std::pair<std::string, std::string>> found;
  const json::Value* findings = parsed->find("findings");
  ASSERT_NE(findings, nullptr);
  for (const auto& f : findings->items) {
    const json::Value* rule = f.find("rule_id");
    const json::Value* object = f.find("object");
    // A finding without one of the fields gets an empty text instead of being dropped, so it still
    // shows in the printed list.
    found.emplace_back(rule ? rule->text : "", object ? object->text : "");
  }
  std::string listed;
  for (const auto& [rule, object] : found) listed += rule + " " + object + "\n";
  // The rule id must match exactly but the object only in part, so a schema or column around the
  // table name does not matter.
  auto reported = [&](std::string_view rule, std::string_view object_part) {
    return std::any_of(found.begin(), found.end(), [&](const auto& f) {
      return f.first == rule && f.second.find(object_part) != std::string::npos;
    });
  };
  EXPECT_TRUE(reported("FOREIGN_KEY_NOT_INDEXED", "orders")) << listed;
  EXPECT_TRUE(reported("FOREIGN_KEY_NOT_INDEXED", "shipments")) << listed;
  // The negative checks matter as much: invoices has an index on "CustomerId", and the primary key
  // of order_lines starts with order_id, so neither foreign key lacks an index.
  EXPECT_FALSE(reported("FOREIGN_KEY_NOT_INDEXED", "invoices")) << listed;
  EXPECT_FALSE(reported("FOREIGN_KEY_NOT_INDEXED", "order_lines")) << listed;
  EXPECT_TRUE(reported("TABLE_WITHOUT_PRIMARY_KEY", "events")) << listed;
  EXPECT_TRUE(reported("PG.TABLE_NEVER_ANALYZED", "audit_log")) << listed;
}

// Needs no cluster: every case fails before or at the connect.
TEST(DevToolCollect, BadInputGivesItsErrorText) {
  char dir_template[] = "/tmp/td-collect-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Returns the full path, ready to be used as an argument; the file is complete by then because
  // the temporary stream has closed.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  const std::string not_json = write("empty.json", "{}");
  // A complete, valid profile, so the tool gets past parsing. It serves both the missing-password
  // case and the one where nothing listens on port 1.
  const std::string refused =
      write("refused.json",
            R"({"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","name":"x","engine":"postgres","host":"127.0.0.1",)"
            R"("port":1,"database":"db","username":"u","encrypt":false,"trust_server_certificate":false,)"
            R"("environment":"development","allow_apply":false,"query_timeout_seconds":30})");
  struct Case {
    const char* name;
    std::string args;
    bool password;
    std::string error;
    bool whole = true;  // else a prefix, followed by libpq's own wording
  };
  const Case cases[] = {
      {"missing file", dir + "/none.json", true, "read " + dir + "/none.json: No such file or directory (os error 2)\n"},
      {"not a profile", not_json, true, "parse " + not_json + ": missing field `id` at line 1 column 2\n"},
      {"no password", refused, false, "Set TUNEDESK_PASSWORD to the connection's password.\n"},
      {"nothing listening", refused, true, "connect to 127.0.0.1:1: connection to server at \"127.0.0.1\", port 1 failed: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // env -u removes the variable even if an earlier test in this process has set it.
    const std::string env = c.password ? "TUNEDESK_PASSWORD=pw " : "env -u TUNEDESK_PASSWORD ";
    int status = 0;
    // The order of the redirections matters: error output is first pointed at the pipe, then
    // standard output is discarded. The other way round, both would be lost.
    const std::string out = run_tool(env + TD_DEV_TOOL + " collect " + c.args + " 2>&1 >/dev/null", status);
    // WIFEXITED comes first because the exit code has a meaning only if the tool ended by itself
    // and not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    if (c.whole) {
      EXPECT_EQ(out, c.error);
      continue;
    }
    // The rest of the message is libpq's and may vary, so just the start and the system's reason
    // are checked.
    EXPECT_THAT(out, ::testing::StartsWith(c.error));
    EXPECT_THAT(out, HasSubstr("Connection refused"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace td
