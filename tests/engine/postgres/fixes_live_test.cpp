// What a DBA would run after a scan: every fix a scan of a real schema offers is applied through
// the fix path on the live cluster, checked against the catalogue, and undone by its undo. The
// schema has a partitioned table with attached indexes and a foreign key on the parent, an
// exact-duplicate index pair, invalid indexes, indexes with hostile names, a write and a utility
// statement in the statement statistics, and sessions here and in another database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/apply.h"
#include "engine/connection.h"
#include "engine/live_postgres.h"
#include "json/time.h"
#include "profiles/store.h"
#include "profiles/uuid_text.h"
#include "rules/analyse.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

using ::td::testing::exec;
using ::td::testing::IsOk;
using ::td::testing::RawConn;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every character a name can hold that has broken SQL text somewhere: quotes, statement ends,
// line feeds, dollar quotes, comment ends, backticks, the rebuild keywords, and the longest name.
const std::vector<std::string> kHostileNames = {
    "a\"b",         "x; DROP TABLE customer; --", "line\nfeed",      "$$dollar$$", "c*/omment /*",
    "back`tick``", "uCREATE INDEX y",            std::string(63, 'n'),
};

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The value of one row and column of a query with text parameters, "" for none.
std::string value(PGconn* c, const std::string& sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> p;
  for (const auto& s : params) p.push_back(s.c_str());
  PGresult* r = PQexecParams(c, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
  std::string out;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << "\n" << PQresultErrorMessage(r);
  } else if (PQntuples(r) > 0) {
    out = PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  return out;
}

// Index name -> definition, for every index of the public schema.
std::map<std::string, std::string> index_definitions(PGconn* c) {
  PGresult* r = PQexec(c,
                       "SELECT i.relname, pg_get_indexdef(i.oid) FROM pg_class i JOIN pg_namespace n ON n.oid = "
                       "i.relnamespace WHERE n.nspname = 'public' AND i.relkind IN ('i', 'I')");
  std::map<std::string, std::string> out;
  for (int row = 0; row < PQntuples(r); ++row) out[PQgetvalue(r, row, 0)] = PQgetvalue(r, row, 1);
  PQclear(r);
  return out;
}

class LiveFixes : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_LIVE_POSTGRES(found);
    pg_ = found;
    db_.emplace(pg_, "fixes_" + std::to_string(::testing::UnitTest::GetInstance()->current_test_info()->line()));
    plant();

    profile_ = ::td::testing::live_profile(pg_, pg_.port);
    profile_.id = new_uuid_v4().value();
    profile_.database = db_->name();
    profile_.username = pg_.admin_user;
    profile_.allow_apply = true;
    ASSERT_THAT(save_profiles(dir_, {profile_}), IsOk());
    access_ = default_engine_access();
    access_.read_password = [this](const Uuid&) -> Result<std::optional<std::string>> { return pg_.admin_password; };
  }

  void plant() {
    PGconn* c = db_->admin();
    exec(c, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
    exec(c, "CREATE TABLE customer (id int PRIMARY KEY)");
    exec(c, "INSERT INTO customer SELECT g FROM generate_series(1, 100) g");
    // A partitioned table as the rental schemas have it: the foreign key is declared on the parent,
    // and each index made on the parent has one attached index per partition.
    exec(c, "CREATE TABLE payment (id int, customer_id int REFERENCES customer (id), rental_id int, amount int, "
            "d date) PARTITION BY RANGE (d)");
    exec(c, "CREATE TABLE payment_p1 PARTITION OF payment FOR VALUES FROM ('2020-01-01') TO ('2021-01-01')");
    exec(c, "CREATE TABLE payment_p2 PARTITION OF payment FOR VALUES FROM ('2021-01-01') TO ('2022-01-01')");
    exec(c, "CREATE INDEX payment_rental_idx ON payment (rental_id)");
    exec(c, "CREATE INDEX payment_rental_amount_idx ON payment (rental_id, amount)");
    exec(c, "INSERT INTO payment SELECT g, 1 + g % 100, g, g, date '2020-01-01' + (g % 700) "
            "FROM generate_series(1, 12000) g");
    // An exact-duplicate pair; dropping both left the column unindexed.
    exec(c, "CREATE TABLE rental (id int PRIMARY KEY, inventory_id int)");
    exec(c, "INSERT INTO rental SELECT g, g % 500 FROM generate_series(1, 2000) g");
    exec(c, "CREATE INDEX rental_inventory_a ON rental (inventory_id)");
    exec(c, "CREATE INDEX rental_inventory_b ON rental (inventory_id)");
    // Unused indexes with hostile names, one contained in another.
    exec(c, "CREATE TABLE hostile (a int, b int)");
    exec(c, "INSERT INTO hostile SELECT g, g FROM generate_series(1, 1500) g");
    for (std::size_t i = 0; i < kHostileNames.size(); ++i)
      exec(c, "CREATE INDEX " + quoted(kHostileNames[i]) + " ON hostile (" + (i == 1 ? "a, b" : "a") + ")");
    // A unique index built concurrently over duplicate keys is left invalid; so is one whose
    // duplicates were removed afterwards.
    exec(c, "CREATE TABLE dupes (v int)");
    exec(c, "INSERT INTO dupes VALUES (1), (1), (2)");
    exec(c, "CREATE TABLE fixed (v int)");
    exec(c, "INSERT INTO fixed VALUES (1), (1), (2)");
    for (const std::string& sql : {std::string("CREATE UNIQUE INDEX CONCURRENTLY dupes_v_idx ON dupes (v)"),
                                   "CREATE UNIQUE INDEX CONCURRENTLY " + quoted("$$inv\"alid;*/") + " ON fixed (v)",
                                   "CREATE UNIQUE INDEX CONCURRENTLY " + quoted("uCREATE INDEX x") + " ON fixed (v)"}) {
      PGresult* r = PQexec(c, sql.c_str());
      EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR) << sql;
      PQclear(r);
    }
    exec(c, "DELETE FROM fixed WHERE ctid = (SELECT max(ctid) FROM fixed WHERE v = 1)");
    // HOT updates: the indexed column never changes.
    exec(c, "CREATE TABLE hot (id int, note text) WITH (fillfactor = 50)");
    exec(c, "INSERT INTO hot SELECT g, 'x' FROM generate_series(1, 100) g");
    exec(c, "CREATE INDEX hot_id_idx ON hot (id)");
    for (int i = 0; i < 5; ++i) exec(c, "UPDATE hot SET note = 'y" + std::to_string(i) + "'");
    exec(c, "ANALYZE");

    // The statement statistics hold only this workload: a write, a utility statement and a spill.
    exec(c, "SELECT pg_stat_statements_reset(0, (SELECT oid FROM pg_database WHERE datname = current_database()), 0)");
    for (int i = 0; i < 300; ++i) {
      const char* values[] = {"0", "-5"};
      PGresult* r = PQexecParams(c, "DELETE FROM rental WHERE id + $1 = $2", 2, nullptr, values, nullptr, nullptr, 0);
      EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK);
      PQclear(r);
    }
    for (int i = 0; i < 5; ++i) exec(c, "ANALYZE payment");
    exec(c, "SET work_mem = '64kB'");
    exec(c, "SELECT count(*) FROM (SELECT md5(g::text) AS h FROM generate_series(1, 50000) g ORDER BY h OFFSET 1) s");
    exec(c, "RESET work_mem");
    exec(c, "SELECT pg_stat_force_next_flush()");
    exec(c, "SELECT 1");
  }

  Snapshot collect_now() {
    auto conn = connect(profile_, pg_.admin_password);
    EXPECT_THAT(conn, IsOk());
    if (!conn) return {};
    auto s = collect_snapshot(*conn);
    EXPECT_THAT(s, IsOk());
    return s ? *s : Snapshot{};
  }

  Result<std::string> apply(const std::string& sql) { return apply_fix(dir_, profile_.id, sql, access_); }

  ::td::testing::LivePostgres pg_;
  std::optional<::td::testing::OwnDatabase> db_;
  ::td::testing::TempFolder folder_{"td-fixes-live"};
  const std::filesystem::path& dir_ = folder_.path();
  ConnectionProfile profile_;
  EngineAccess access_;
};

const Finding* finding(const AnalysisResult& r, std::string_view rule, std::string_view object) {
  for (const auto& f : r.findings)
    if (f.rule_id == rule && f.object == object) return &f;
  return nullptr;
}

void expect_refused_over_duplicates(const Result<std::string>& outcome) {
  ASSERT_FALSE(outcome.has_value()) << *outcome;
  EXPECT_THAT(outcome.error(), HasSubstr("could not create unique index"));
}

std::vector<std::string> objects_of(const AnalysisResult& r, std::string_view rule) {
  std::vector<std::string> out;
  for (const auto& f : r.findings)
    if (f.rule_id == rule) out.push_back(f.object.value_or(""));
  return out;
}

TEST_F(LiveFixes, EveryOfferedFixRunsAndItsUndoRestores) {
  // Another database's session in an open transaction, and one of this database.
  RawConn elsewhere = ::td::testing::admin_connect(pg_, pg_.database);
  exec(elsewhere.get(), "BEGIN");
  exec(elsewhere.get(), "SELECT 1");
  RawConn here = ::td::testing::admin_connect(pg_, db_->name());
  exec(here.get(), "BEGIN");
  exec(here.get(), "SELECT 1");

  Snapshot s = collect_now();
  exec(elsewhere.get(), "ROLLBACK");
  exec(here.get(), "ROLLBACK");

  // The sessions of this database only.
  const auto has_session = [&](PGconn* c) {
    return std::ranges::any_of(s.sessions, [&](const SessionInfo& x) { return x.session_id == std::to_string(PQbackendPID(c)); });
  };
  EXPECT_FALSE(has_session(elsewhere.get()));
  EXPECT_TRUE(has_session(here.get()));

  // Temporary bytes are the blocks written, and writes leave HOT updates out.
  const auto statement = [&](std::string_view part) -> const Statement* {
    for (const auto& st : s.statements)
      if (st.text.find(part) != std::string::npos) return &st;
    return nullptr;
  };
  const Statement* spill = statement("ORDER BY h");
  ASSERT_NE(spill, nullptr);
  EXPECT_EQ(spill->temp_bytes, std::stoll(value(db_->admin(), "SELECT temp_blks_written * 8192 FROM pg_stat_statements "
                                                               "WHERE queryid::text = $1", {spill->id})));
  EXPECT_GT(std::stoll(value(db_->admin(), "SELECT temp_blks_read FROM pg_stat_statements WHERE queryid::text = $1",
                             {spill->id})),
            0);
  const auto hot = std::ranges::find_if(s.indexes, [](const IndexStat& x) { return x.name == "hot_id_idx"; });
  ASSERT_NE(hot, s.indexes.end());
  EXPECT_EQ(std::to_string(hot->updates),
            value(db_->admin(), "SELECT n_tup_ins + n_tup_upd - n_tup_hot_upd + n_tup_del FROM pg_stat_user_tables "
                                "WHERE relname = 'hot'"));
  EXPECT_LT(hot->updates, 600);

  // What the collection reads about partitions.
  const auto index_named = [&](std::string_view name) {
    return std::ranges::find_if(s.indexes, [&](const IndexStat& x) { return x.name == name; });
  };
  ASSERT_NE(index_named("payment_rental_idx"), s.indexes.end());
  EXPECT_TRUE(index_named("payment_rental_idx")->is_partitioned);
  ASSERT_NE(index_named("payment_p1_rental_id_idx"), s.indexes.end());
  EXPECT_EQ(index_named("payment_p1_rental_id_idx")->parent_index, "payment_rental_idx");
  EXPECT_EQ(index_named("payment_p1_rental_id_idx")->parent_index_schema, "public");
  EXPECT_TRUE(std::ranges::any_of(s.tables, [](const TableStat& t) { return t.name == "payment" && t.is_partitioned; }));

  // A statistics window long enough for the unused-index rule; the counters are as collected.
  s.server.stats_window_hours = 48.0;
  const AnalysisResult result = analyse_snapshot(s);

  // Partition indexes are judged with their parent; twins give one finding.
  for (const auto& object : objects_of(result, "UNUSED_INDEX")) EXPECT_THAT(object, ::testing::Not(HasSubstr("payment_p")));
  for (const auto& object : objects_of(result, "REDUNDANT_INDEX")) EXPECT_THAT(object, ::testing::Not(HasSubstr("payment_p")));
  ASSERT_NE(finding(result, "UNUSED_INDEX", "public.payment.payment_rental_idx"), nullptr);
  ASSERT_NE(finding(result, "REDUNDANT_INDEX", "public.payment.payment_rental_idx"), nullptr);
  ASSERT_NE(finding(result, "FOREIGN_KEY_NOT_INDEXED", "public.payment"), nullptr);
  EXPECT_EQ(finding(result, "REDUNDANT_INDEX", "public.rental.rental_inventory_a"), nullptr);
  ASSERT_NE(finding(result, "REDUNDANT_INDEX", "public.rental.rental_inventory_b"), nullptr);
  for (const auto& name : kHostileNames) {
    SCOPED_TRACE(name);
    EXPECT_NE(finding(result, "UNUSED_INDEX", "public.hostile." + name), nullptr);
  }

  // The write's plan advice rolls back what it runs; the utility statement gets none.
  bool saw_write = false;
  bool saw_utility = false;
  for (const auto& f : result.findings) {
    if (f.rule_id != "SLOW_QUERY") continue;
    const std::string& text = f.evidence[5].value;
    if (text.starts_with("DELETE FROM rental")) {
      saw_write = true;
      ASSERT_TRUE(f.remediation.has_value());
      std::string advice = f.remediation->sql;
      advice.replace(advice.find("$1 = $2"), 7, "0 = 5");
      exec(db_->admin(), advice);
      EXPECT_EQ(value(db_->admin(), "SELECT count(*) FROM rental WHERE id = 5"), "1") << advice;
    }
    if (text.starts_with("ANALYZE payment")) {
      saw_utility = true;
      EXPECT_EQ(f.remediation, std::nullopt);
      EXPECT_THAT(f.summary, HasSubstr("EXPLAIN cannot take a utility statement"));
    }
  }
  EXPECT_TRUE(saw_write);
  EXPECT_TRUE(saw_utility);

  // The rebuild of an invalid unique index over duplicate keys fails, and the index stays.
  const Finding* dupes = finding(result, "PG.INVALID_INDEX", "public.dupes.dupes_v_idx");
  ASSERT_NE(dupes, nullptr);
  expect_refused_over_duplicates(apply(dupes->remediation->sql));
  EXPECT_EQ(value(db_->admin(), "SELECT count(*) FROM pg_class WHERE relname = 'dupes_v_idx'"), "1");
  exec(db_->admin(), "DROP INDEX IF EXISTS dupes_v_idx_ccnew");

  // Every other fix on offer, then its undo, on exactly the object named.
  const std::map<std::string, std::string> before = index_definitions(db_->admin());
  int applied = 0;
  for (const auto& f : result.findings) {
    if (!f.remediation || !f.remediation->can_apply || &f == dupes) continue;
    if (f.rule_id != "UNUSED_INDEX" && f.rule_id != "REDUNDANT_INDEX" && f.rule_id != "FOREIGN_KEY_NOT_INDEXED" &&
        f.rule_id != "PG.INVALID_INDEX")
      continue;
    SCOPED_TRACE(f.rule_id + " " + f.object.value_or(""));
    const std::string name = f.object->substr(f.object->rfind('.') + 1);
    ASSERT_THAT(apply(f.remediation->sql), IsOk()) << f.remediation->sql;
    ++applied;
    auto after = index_definitions(db_->admin());
    if (f.rule_id == "FOREIGN_KEY_NOT_INDEXED") {
      EXPECT_EQ(after.size(), before.size() + 3) << "the parent's index and one per partition";
      EXPECT_EQ(value(db_->admin(), "SELECT count(*) FROM pg_inherits WHERE inhparent = "
                                    "'public.\"IX_payment_customer_id\"'::regclass"),
                "2");
    } else if (f.rule_id == "PG.INVALID_INDEX") {
      EXPECT_EQ(value(db_->admin(), "SELECT indisvalid FROM pg_index JOIN pg_class ON oid = indexrelid WHERE relname = $1",
                      {name}),
                "t");
      EXPECT_EQ(after, before);
    } else {
      // Gone with its attached partitions' indexes, and nothing else.
      const bool partitioned = name.starts_with("payment_");
      EXPECT_EQ(after.count(name), 0u);
      EXPECT_EQ(after.size(), before.size() - (partitioned ? 3 : 1));
      for (const auto& [other, definition] : after) EXPECT_EQ(before.at(other), definition) << other;
    }
    if (!f.remediation->rollback_sql) continue;
    ASSERT_THAT(apply(*f.remediation->rollback_sql), IsOk()) << *f.remediation->rollback_sql;
    after = index_definitions(db_->admin());
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [index, definition] : before) {
      // A partition's index built again by its parent's undo gets a name of the server's choosing.
      if (index.starts_with("payment_p")) continue;
      EXPECT_EQ(after[index], definition) << index;
    }
  }
  EXPECT_GE(applied, 15);
}

// Before PostgreSQL 12 the rebuild is built beside the old index, which is dropped only after.
TEST_F(LiveFixes, OlderServerRebuildKeepsTheNameItRebuilds) {
  Snapshot s = collect_now();
  s.server.major_version = 11;
  const AnalysisResult result = analyse_snapshot(s);
  for (const std::string name : {"uCREATE INDEX x", "$$inv\"alid;*/"}) {
    SCOPED_TRACE(name);
    const Finding* f = finding(result, "PG.INVALID_INDEX", "public.fixed." + name);
    ASSERT_NE(f, nullptr);
    EXPECT_THAT(f->remediation->sql, StartsWith("CREATE UNIQUE INDEX CONCURRENTLY "));
    ASSERT_THAT(apply(f->remediation->sql), IsOk()) << f->remediation->sql;
    EXPECT_EQ(value(db_->admin(), "SELECT indisvalid FROM pg_index JOIN pg_class ON oid = indexrelid WHERE relname = $1",
                    {name}),
              "t");
  }
  EXPECT_EQ(value(db_->admin(), "SELECT count(*) FROM pg_class WHERE relname LIKE '%rebuild%'"), "0");
  // Over duplicate keys the build fails first and the old index stays.
  const Finding* dupes = finding(result, "PG.INVALID_INDEX", "public.dupes.dupes_v_idx");
  ASSERT_NE(dupes, nullptr);
  expect_refused_over_duplicates(apply(dupes->remediation->sql));
  EXPECT_EQ(value(db_->admin(), "SELECT count(*) FROM pg_class WHERE relname = 'dupes_v_idx'"), "1");
}

}  // namespace
}  // namespace td
