#include "engine/connection.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;

TEST(SessionTimeout, MillisecondsPerEngine) {
  struct Case {
    std::uint64_t seconds;
    std::uint64_t sql_server_ms;
    std::uint64_t postgres_ms;
  };
  const Case cases[] = {
      {0, 0, 0},
      {30, 30'000, 30'000},
      {120, 60'000, 120'000},
      // 2^63 s would wrap to 0 ms (no time-out at all); it saturates instead.
      {std::uint64_t{1} << 63, 60'000, UINT64_MAX},
      {UINT64_MAX, 60'000, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(session_timeout_ms(Engine::sql_server, c.seconds), c.sql_server_ms);
    EXPECT_EQ(session_timeout_ms(Engine::postgres, c.seconds), c.postgres_ms);
  }
}

TEST(SessionTimeout, PostgresBatchCarriesTheValueThreeTimes) {
  EXPECT_EQ(postgres_session_sql(30'000),
            "SET statement_timeout = 30000; SET lock_timeout = 30000; SET idle_in_transaction_session_timeout = "
            "30000; SET default_transaction_read_only = on;");
  EXPECT_EQ(postgres_session_sql(UINT64_MAX),
            "SET statement_timeout = 18446744073709551615; SET lock_timeout = 18446744073709551615; SET "
            "idle_in_transaction_session_timeout = 18446744073709551615; SET default_transaction_read_only = on;");
}

TEST(Connect, SqlServerIsNotAvailableYet) {
  ConnectionProfile p;
  p.engine = Engine::sql_server;
  p.host = "127.0.0.1";
  p.port = 1433;
  EXPECT_THAT(connect(p, "x"), HasError("SQL Server connections are not available in this build."));
  EngineConnection c = SqlServerConnection{.database = "db"};
  EXPECT_THAT(collect_snapshot(c), HasError("SQL Server connections are not available in this build."));
}

}  // namespace
}  // namespace td
