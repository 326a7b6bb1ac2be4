#include "engine/connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace td {
namespace {

TEST(SessionTimeout, ValuesAndTextsPerEngine) {
  struct Case {
    std::uint64_t seconds;
    std::uint64_t sql_server_ms;
    std::uint64_t postgres_ms;
    const char* postgres_digits;
  };
  const Case cases[] = {
      {0, 0, 0, "0"},
      {30, 30'000, 30'000, "30000"},
      {120, 60'000, 120'000, "120000"},
      // 2^63 s would wrap to 0 ms, which means no time-out at all; it saturates instead, and the
      // server then refuses the value.
      {std::uint64_t{1} << 63, 60'000, UINT64_MAX, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(session_timeout_ms(Engine::sql_server, c.seconds), c.sql_server_ms);
    EXPECT_EQ(session_timeout_ms(Engine::postgres, c.seconds), c.postgres_ms);
    const std::string ms = c.postgres_digits;
    EXPECT_EQ(postgres_session_sql(session_timeout_ms(Engine::postgres, c.seconds)),
              "SET statement_timeout = " + ms + "; SET lock_timeout = " + ms +
                  "; SET idle_in_transaction_session_timeout = " + ms + "; SET default_transaction_read_only = on;");
  }
}

}  // namespace
}  // namespace td
