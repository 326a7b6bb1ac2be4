/*
 * Checks the connection code without a database: first the pure functions that turn a time-out in
 * seconds into each engine's milliseconds and PostgreSQL's session SQL, then a connect call to a
 * loopback socket that never replies. The first test is plain arithmetic, while the second takes
 * about as long as the connect time-out.
 */
#include "engine/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

TEST(SessionTimeout, ValuesAndTextsPerEngine) {
  struct Case {
    std::uint64_t seconds;
    // Capped at one minute: 30 s gives 30000, but 120 s gives 60000, while the PostgreSQL figure
    // for 120 s stays 120000.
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
    // All three time-outs take the same figure, and 0 is written out as "0" instead of leaving the
    // SET out.
    EXPECT_EQ(postgres_session_sql(session_timeout_ms(Engine::postgres, c.seconds)),
              "SET statement_timeout = " + ms + "; SET lock_timeout = " + ms +
                  "; SET idle_in_transaction_session_timeout = " + ms + "; SET default_transaction_read_only = on;");
  }
}

// A server that takes the connection and never answers is given up after the 10-second time-out.
TEST(ConnectPostgres, SilentServerTimesOut) {
  std::uint16_t listening_port = 0;
  // Nothing in this test accepts or answers on `fd`; it only has to stay open while connect waits.
  const int fd = ::td::testing::listen_on_loopback(listening_port, 4);
  ASSERT_GE(fd, 0);
  ASSERT_NE(listening_port, 0);
  const std::string port = std::to_string(listening_port);

  ConnectionProfile p;
  p.engine = Engine::postgres;
  p.host = "127.0.0.1";
  p.port = listening_port;
  p.database = "db";
  p.username = "u";
  p.encrypt = false;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(connect(p, "pw"), ::td::testing::HasError("connect to 127.0.0.1:" + port +
                                                        ": connection to server at \"127.0.0.1\", port " + port +
                                                        " failed: timeout expired"));
  // The lower bound tells a real wait from an immediate failure with a similar text, with a second
  // of slack below the 10-second time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
  close(fd);
}

}  // namespace
}  // namespace td
