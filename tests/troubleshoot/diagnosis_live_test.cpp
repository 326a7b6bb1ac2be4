// The failure texts real clients and the real resolver give on this platform, diagnosed.

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/connection.h"
#include "engine/live_postgres.h"
#include "platform/files.h"
#include "support/loopback_socket.h"
#include "troubleshoot/diagnosis.h"

namespace td {
namespace {

using ::td::testing::closed_port;

// A loopback listener that completes the TCP handshake and never says a word.
class SilentListener {
 public:
  // Nothing here calls accept: the system completes the handshake for queued connections, so a
  // client connects and then waits for an answer that does not come.
  SilentListener() { fd_ = ::td::testing::listen_on_loopback(port_, 4); }
  ~SilentListener() { close(fd_); }
  // A copy would close the same descriptor twice.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A missing diagnosis becomes a marker text, so the test fails with a readable mismatch instead of
// reading an empty optional.
std::string problem_of(const ConnectionProfile& profile, const std::string& failure,
                       const std::optional<std::vector<LocalInstance>>& instances) {
  auto d = diagnose_connection_error(profile, failure, instances);
  return d ? d->problem : "<no diagnosis>";
}

TEST(DiagnosisLive, PostgresFailureTexts) {
  TD_REQUIRE_LIVE_POSTGRES(pg);
  SilentListener silent;
  // Taken while the silent listener holds its port, so the two numbers differ. In the other order
  // the system could give the released number to the listener.
  const std::uint16_t closed = closed_port();
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
    std::string database;
    bool encrypt;
    std::string problem;
  };
  const Case cases[] = {
      {"closed port", pg.host, closed, pg.user, pg.password, pg.database, false,
       "Nothing is accepting connections on 127.0.0.1:" + std::to_string(closed) + "."},
      {"wrong password", pg.host, pg.port, pg.user, "not-the-password", pg.database, false,
       "PostgreSQL refused the password for “" + pg.user + "”."},
      {"pg_hba.conf", pg.host, pg.port, pg.refused_user, pg.password, pg.database, false,
       "PostgreSQL does not allow connections from this machine."},
      {"unknown database", pg.host, pg.port, pg.user, pg.password, "td_no_such_database", false,
       "The database or role does not exist."},
      {"self-signed certificate", pg.host, pg.port, pg.user, pg.password, pg.database, true,
       "The encrypted connection could not be set up."},
      {"unresolvable host", "td-no-such-host.invalid", pg.port, pg.user, pg.password, pg.database, false,
       "The host name “td-no-such-host.invalid” could not be found."},
      {"no answer", pg.host, silent.port(), pg.user, pg.password, pg.database, false,
       "127.0.0.1:" + std::to_string(silent.port()) + " did not answer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = testing::live_profile(pg, c.port);
    profile.host = c.host;
    profile.username = c.user;
    profile.database = c.database;
    profile.encrypt = c.encrypt;
    auto conn = connect(profile, c.password);
    // A connection that succeeds ends the whole test, since error() is read next.
    ASSERT_FALSE(conn);
    // Adds the client's raw text to a failure, which shows whether the client's wording or the
    // diagnosis changed.
    SCOPED_TRACE(conn.error());
    EXPECT_EQ(problem_of(profile, conn.error(), std::nullopt), c.problem);
  }
}

// The real SQL Server client's failure texts, for a closed local port and a name
// no resolver knows.
TEST(DiagnosisLive, SqlServerNetworkFailureTexts) {
  const std::uint16_t closed = closed_port();
  ConnectionProfile local{.engine = Engine::sql_server, .host = "127.0.0.1", .port = closed,
                          .database = "Sales", .username = "app"};
  auto refused = connect(local, "pw");
  ASSERT_FALSE(refused);
  // The full text is pinned because the diagnosis is chosen from it; 111 is Linux's number for a
  // refused connection.
  EXPECT_EQ(refused.error(), "connect to 127.0.0.1:" + std::to_string(closed) + ": Connection refused (os error 111)");
  // The diagnose command detects for a local host; here detection finds nothing.
  const auto instances = find_local_instances(local);
  // No value differs from an empty list, which would be diagnosed as no SQL Server being
  // installed.
  EXPECT_FALSE(instances.has_value());
  auto d12 = diagnose_connection_error(local, refused.error(), instances);
  ASSERT_TRUE(d12.has_value()) << refused.error();
  EXPECT_EQ(d12->problem, "Nothing is accepting connections on 127.0.0.1:" + std::to_string(closed) + ".");
  // Without a list the general diagnosis for a refused port applies, with six steps and no script.
  EXPECT_EQ(d12->steps.size(), 6u);
  EXPECT_FALSE(d12->script.has_value());

  // Login details can stay out because the name lookup fails first: the .invalid domain is
  // reserved and does not resolve.
  ConnectionProfile remote{.engine = Engine::sql_server, .host = "td-no-such-host.invalid", .port = 1433};
  auto unresolved = connect(remote, "pw");
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(problem_of(remote, unresolved.error(), std::nullopt),
            "The host name “td-no-such-host.invalid” could not be found.")
      << unresolved.error();
}

}  // namespace
}  // namespace td
