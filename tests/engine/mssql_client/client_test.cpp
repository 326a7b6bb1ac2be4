// The SQL Server client against loopback listeners, its login configuration and its value
// conversion. No SQL Server is needed: every path here fails before or during the login.
#include "engine/mssql/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
// clang-format off
#include <sybfront.h>
#include <sybdb.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/mssql_client/loopback.h"
#include "support/matchers.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;
using ::td::testing::Loopback;

// Checks exact texts and values: the FreeTDS settings, the session batch, the errors
// connect_sql_server returns and the values made from db-lib data. The connection tests run in
// PrivateFolder, which redirects XDG_RUNTIME_DIR for the length of a test. A Loopback listener
// gives them a port and records what each stream sent, which tells how far an attempt got: no
// stream when the host text is refused, two when db-lib was reached. The value tests use no
// socket; bytes, numeric and all build the raw column data, and convert hands it to
// sql_server_value_from_dblib.
std::string port_text(std::uint16_t port) { return std::to_string(port); }

// Only the host, port and encryption vary between tests. Certificate trust stays off, so a test
// that asks for encryption also asks for the certificate check.
SqlServerConnectOptions options(std::string host, std::uint16_t port, bool encrypt = false) {
  return SqlServerConnectOptions{.host = std::move(host),
                                 .port = port,
                                 .database = "Sales",
                                 .user = "reviewer",
                                 .password = "secret",
                                 .encrypt = encrypt,
                                 .trust_server_certificate = false};
}

// Points the private configuration folder at a folder of the test's own, to see it left empty.
class PrivateFolder : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees files left by another. The variable belongs to the
  // whole process, which is why TearDown has to put it back.
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/td-tds-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after that.
    if (old != nullptr) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  // A variable that was unset is unset again, not set to empty text; programs may treat the two
  // differently.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The folder goes last, once the environment no longer points to it.
    std::filesystem::remove_all(dir_);
  }
  // is_empty throws when the path does not exist, so this also fails a test in which the folder
  // itself was removed.
  [[nodiscard]] bool folder_is_empty() const { return std::filesystem::is_empty(dir_); }

  std::filesystem::path dir_;
  // Empty when the variable was not set at all; a variable set to empty text is held as an empty
  // string.
  std::optional<std::string> saved_;
};

TEST(SqlServerConfig, EachEncryptionChoiceWritesItsSettings) {
  struct Case {
    const char* name;
    const char* host;
    std::uint16_t port;
    bool encrypt;
    bool trust;
    const char* expected;
  };
  // The encrypt flag alone chooses between off and require. The trust flag counts only with
  // encryption on: when false, it adds the certificate file and the host name check; when true,
  // both lines are absent. The other lines are the same throughout, apart from host and port.
  const Case cases[] = {
      {"no TLS at all", "db.example.com", 1433, false, false,
       "[tunedesk]\n\thost = db.example.com\n\tport = 1433\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
       "\ttext size = 2147483647\n\tencryption = off\n"},
      {"no TLS, trust ignored", "db.example.com", 1433, false, true,
       "[tunedesk]\n\thost = db.example.com\n\tport = 1433\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
       "\ttext size = 2147483647\n\tencryption = off\n"},
      {"TLS, any certificate", "10.0.0.5", 14330, true, true,
       "[tunedesk]\n\thost = 10.0.0.5\n\tport = 14330\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
       "\ttext size = 2147483647\n\tencryption = require\n"},
      {"TLS, checked against the system roots", "sql01", 1, true, false,
       "[tunedesk]\n\thost = sql01\n\tport = 1\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
       "\ttext size = 2147483647\n\tencryption = require\n\tca file = /etc/ssl/certs/ca-certificates.crt\n"
       "\tcheck certificate hostname = yes\n"},
      {"dot is this computer", ".", 1433, false, false,
       "[tunedesk]\n\thost = localhost\n\tport = 1433\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
       "\ttext size = 2147483647\n\tencryption = off\n"},
      {"an instance name is kept as written", "SERVER\\INSTANCE", 1433, false, false,
       "[tunedesk]\n\thost = SERVER\\INSTANCE\n\tport = 1433\n\ttds version = 7.4\n\tclient charset = UTF-8\n"
       "\ttext size = 2147483647\n\tencryption = off\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(freetds_config_text(c.host, c.port, c.encrypt, c.trust), HasValue(std::string(c.expected)));
  }
}

// The host is written into a line-based settings text, so a line break in it would start a setting
// of its own: the first entry would add "encryption = off" to a connection that asked for TLS.
TEST(SqlServerConfig, HostTextsThatWouldAddSettingsAreRefused) {
  // The entry with the NUL needs its explicit length. Built from the literal alone it would end at
  // the NUL and become "db", an acceptable host.
  const std::string hostile[] = {
      "127.0.0.1\n\tencryption = off", "db\r\n[global]", "db;encryption=off", "db # comment", "db\tx", "db x",
      std::string("db\0x", 4),          "db\x7f",           "",
  };
  for (const auto& host : hostile) {
    SCOPED_TRACE(host);
    if (host.empty()) continue;  // an empty host is the resolver's to refuse
    // The message repeats the host exactly as given, control characters included.
    EXPECT_THAT(freetds_config_text(host, 1433, true, false),
                HasError("connect to " + host + ":1433: the host name contains characters a host name cannot hold"));
  }
}

// The limit is in milliseconds, so 30000 is half a minute.
TEST(SqlServerConfig, SessionBatchCarriesTheLockTimeout) {
  EXPECT_EQ(sql_server_session_sql(30000),
            "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; SET LOCK_TIMEOUT 30000; SET DEADLOCK_PRIORITY LOW; "
            "SET NOCOUNT ON;");
  // Zero has a meaning of its own in SQL Server, not to wait for a lock at all, so it must be
  // written out and not treated as "no limit given".
  EXPECT_EQ(sql_server_session_sql(0),
            "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; SET LOCK_TIMEOUT 0; SET DEADLOCK_PRIORITY LOW; "
            "SET NOCOUNT ON;");
}

// 111 is the Linux number for a refused connection, so the expected text ties this test to Linux.
TEST_F(PrivateFolder, ClosedPortGivesTheOperatingSystemsWords) {
  const std::uint16_t port = testing::closed_port();
  EXPECT_THAT(connect_sql_server(options("127.0.0.1", port)),
              HasError("connect to 127.0.0.1:" + port_text(port) + ": Connection refused (os error 111)"));
  EXPECT_TRUE(folder_is_empty());
}

// The error names the dot as the user typed it, although the settings text has localhost in its
// place.
TEST_F(PrivateFolder, DotConnectsToLocalhostButIsNamedAsWritten) {
  const std::uint16_t port = testing::closed_port();
  EXPECT_THAT(connect_sql_server(options(".", port)),
              HasError("connect to .:" + port_text(port) + ": Connection refused (os error 111)"));

  // A refused connection does not show where the dot leads. Two streams arriving at a loopback
  // listener do.
  Loopback listener(true);
  auto c = connect_sql_server(options(".", listener.port()));
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error(), ::testing::StartsWith("SQL Server login failed: "));
  EXPECT_EQ(listener.received().size(), 2u);
}

// The expected words come from asking the resolver here first, since its answer for an unknown
// name can differ between machines and networks.
TEST_F(PrivateFolder, UnresolvableHostKeepsTheResolversWords) {
  const char* hosts[] = {"no-such-host.invalid", "SERVER\\INSTANCE"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host, "1433", &hints, &found);
    ASSERT_NE(rc, 0) << "the test needs a name that does not resolve";
    // With EAI_SYSTEM the cause is in errno and gai_strerror would not name it, so the expected
    // text below could not be built.
    ASSERT_NE(rc, EAI_SYSTEM);
    EXPECT_THAT(connect_sql_server(options(host, 1433)),
                HasError(std::string("connect to ") + host +
                         ":1433: failed to lookup address information: " + ::gai_strerror(rc)));
  }
  EXPECT_TRUE(folder_is_empty());
}

// Without the part after the line break, this host is the address of a live listener. An empty
// record therefore shows that the host text is refused before a stream is opened.
TEST_F(PrivateFolder, HostileHostMakesNoConnection) {
  Loopback listener(true);
  const std::string host = "127.0.0.1\n\tencryption = off";
  EXPECT_THAT(connect_sql_server(options(host, listener.port(), true)),
              HasError("connect to " + host + ":" + port_text(listener.port()) +
                       ": the host name contains characters a host name cannot hold"));
  EXPECT_TRUE(listener.received().empty());
}

// The pre-login packet: 8-byte header, then option tokens (type, offset, length) up to 0xff; the
// encryption option is type 1.
int prelogin_encryption(const std::string& packet) {
  // -1 stands for "no encryption option found" and cannot be mistaken for an option byte, which is
  // 0 to 255. The casts matter where char is signed: 0xff would otherwise compare as -1.
  if (packet.size() < 8 || static_cast<unsigned char>(packet[0]) != 0x12) return -1;
  const std::string_view body = std::string_view(packet).substr(8);
  // A token is five bytes: one of type, two of offset, two of length. The bound is tested before
  // the byte is read, so a packet cut short ends the loop.
  for (std::size_t i = 0; i + 5 <= body.size() && static_cast<unsigned char>(body[i]) != 0xff; i += 5) {
    if (body[i] != 1) continue;
    // The offset is big-endian and counts from the end of the packet header, hence from the start
    // of body. A token 01 00 1a 00 01 gives 0x001a, so the value is at body[26].
    const std::size_t offset = (static_cast<unsigned char>(body[i + 1]) << 8) | static_cast<unsigned char>(body[i + 2]);
    return offset < body.size() ? static_cast<unsigned char>(body[offset]) : -1;
  }
  return -1;
}

TEST_F(PrivateFolder, ListenerThatHangsUpGivesLoginFailed) {
  struct Case {
    bool encrypt;
    int encryption_byte;  // ENCRYPT_NOT_SUP without TLS; db-lib asks with ENCRYPT_ON when it is required
  };
  // The second case runs with the certificate check on, but the listener hangs up before TLS
  // starts, so both cases end in the same message.
  for (const Case c : {Case{false, 2}, Case{true, 1}}) {
    SCOPED_TRACE(c.encrypt);
    // A new listener for each case, so the count of streams starts from zero.
    Loopback listener(true);
    EXPECT_THAT(connect_sql_server(options("127.0.0.1", listener.port(), c.encrypt)),
                HasError("SQL Server login failed: Unexpected EOF from the server (127.0.0.1:" +
                         port_text(listener.port()) + ")"));
    const auto received = listener.received();
    // This has to stop the test, since both entries are indexed below.
    ASSERT_EQ(received.size(), 2u) << "the stream of our own, then db-lib's";
    // The first stream connects and sends nothing; the pre-login packet is on the second.
    EXPECT_TRUE(received[0].empty());
    EXPECT_EQ(prelogin_encryption(received[1]), c.encryption_byte);
  }
  EXPECT_TRUE(folder_is_empty());
}

// A default-constructed client was never connected, yet it gives the same error as a closed one,
// from all three calls that take SQL.
TEST(SqlServerClient, ClosedClientRefusesBatches) {
  SqlServerClient none;
  EXPECT_THAT(run_sql_server_batch(none, "SELECT 1"), HasError("the connection to the server is closed"));
  EXPECT_THAT(query_sql_server(none, "SELECT 1"), HasError("the connection to the server is closed"));
  EXPECT_THAT(execute_sql_server(none, "SELECT 1"), HasError("the connection to the server is closed"));
}

// --- conversion of db-lib's column data ---

template <class T>
std::string bytes(const T& v) {
  // Copies the value as it lies in memory, in the machine's byte order, so T must be trivially
  // copyable. An int32 gives four bytes.
  std::string out(sizeof v, '\0');
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// data() is not null even for an empty string, so empty text arrives as a valid pointer with
// length 0. That is what sets it apart from NULL, which the last check of the test passes as
// nullptr.
SqlServerValue convert(int type, const std::string& data) {
  return sql_server_value_from_dblib(type, reinterpret_cast<const unsigned char*>(data.data()),
                                     static_cast<std::int32_t>(data.size()));
}

// The first byte of the array is the sign and the magnitude follows, most significant byte first.
// The bytes 00 00 12 d6 87 are 0x12d687, or 1234567, which with scale 2 and the sign set is
// -12345.67.
DBNUMERIC numeric(unsigned char precision, unsigned char scale, bool negative, std::initializer_list<int> magnitude) {
  DBNUMERIC n{};
  n.precision = precision;
  n.scale = scale;
  n.array[0] = negative ? 1 : 0;
  int i = 1;
  for (int b : magnitude) n.array[i++] = static_cast<unsigned char>(b);
  return n;
}

// The time is in UTC and the offset in minutes. Both the date and the time are marked present
// whatever the case, so for the date and time types the type code has to decide which part is
// used.
DBDATETIMEALL all(int date, std::uint64_t time_100ns, int offset) {
  DBDATETIMEALL d{};
  d.date = date;
  d.time = time_100ns;
  d.offset = static_cast<DBSMALLINT>(offset);
  d.time_prec = 7;
  d.has_date = 1;
  d.has_time = 1;
  d.has_offset = offset != 0;
  return d;
}

// Ticks of 100 ns in one second, so 36000 * k100ns is 10:00:00.
constexpr std::uint64_t k100ns = 10'000'000;
// 2023-03-17 is 45000 days after 1900-01-01.
constexpr int kMarch17 = 45000;

TEST(SqlServerValues, DbLibDataBecomesNeutralValues) {
  struct Case {
    const char* name;
    int type;
    // Raw bytes without a terminator; the size of the string is the length passed on.
    std::string data;
    // The comparison covers the kind of value as well as its content, so a tinyint that came back
    // as a 32-bit 255 would fail.
    SqlServerValue expected;
  };
  // A datetime counts 1/300 seconds: 300 * 3661 + 150 is 01:01:01 and a half. Money counts
  // ten-thousandths, so 123456 is 12.3456. For datetimeoffset the UTC time is shifted to local:
  // 01:00 less 300 minutes is 20:00 on the day before. Zero loses its sign, even when the sign
  // byte is set. In the time case 45296 seconds are 12:34:56 and the 5 extra ticks are 500 ns.
  const Case cases[] = {
      {"varchar", SYBCHAR, "dbo.Orders", SqlChars{.text = "dbo.Orders"}},
      {"empty text is not NULL", SYBTEXT, "", SqlChars{.text = ""}},
      {"nvarchar as UTF-8", 231, "caf\xc3\xa9", SqlChars{.text = "caf\xc3\xa9"}},
      {"xml", 241, "<ShowPlanXML/>", SqlXml{.text = "<ShowPlanXML/>"}},
      {"bit", SYBBIT, std::string(1, '\1'), true},
      {"tinyint", SYBINT1, std::string(1, '\xff'), std::uint8_t{255}},
      {"smallint", SYBINT2, bytes(std::int16_t{-2}), std::int16_t{-2}},
      {"int", SYBINT4, bytes(std::int32_t{123456}), std::int32_t{123456}},
      {"bigint", SYBINT8, bytes(std::int64_t{-9'000'000'000}), std::int64_t{-9'000'000'000}},
      {"real", SYBREAL, bytes(1.5f), 1.5f},
      {"float", SYBFLT8, bytes(0.25), 0.25},
      {"decimal(10,2) negative", SYBDECIMAL, bytes(numeric(10, 2, true, {0x00, 0x00, 0x12, 0xd6, 0x87})),
       SqlDecimal{.negative = true, .digits = "1234567", .scale = 2}},
      {"decimal(38,0) largest", SYBNUMERIC,
       bytes(numeric(38, 0, false, {0x4b, 0x3b, 0x4c, 0xa8, 0x5a, 0x86, 0xc4, 0x7a, 0x09, 0x8a, 0x22, 0x3f, 0xff,
                                    0xff, 0xff, 0xff})),
       SqlDecimal{.negative = false, .digits = "99999999999999999999999999999999999999", .scale = 0}},
      {"decimal zero", SYBDECIMAL, bytes(numeric(5, 3, true, {0, 0, 0})),
       SqlDecimal{.negative = false, .digits = "0", .scale = 3}},
      {"money", SYBMONEY, bytes(DBMONEY{.mnyhigh = 0, .mnylow = 123456}),
       SqlDecimal{.negative = false, .digits = "123456", .scale = 4}},
      {"datetime", SYBDATETIME, bytes(DBDATETIME{.dtdays = kMarch17, .dttime = 300 * 3661 + 150}),
       SqlDateTime{.kind = SqlDateTimeKind::datetime,
                   .value = {.year = 2023, .month = 3, .day = 17, .hour = 1, .minute = 1, .second = 1,
                             .nanos = 500'000'000}}},
      {"smalldatetime", SYBDATETIME4, bytes(DBDATETIME4{.days = 1, .minutes = 61}),
       SqlDateTime{.kind = SqlDateTimeKind::smalldatetime,
                   .value = {.year = 1900, .month = 1, .day = 2, .hour = 1, .minute = 1}}},
      {"datetime2 to the 100 ns", SYBMSDATETIME2, bytes(all(kMarch17, 36000 * k100ns + 1234567, 0)),
       SqlDateTime{.kind = SqlDateTimeKind::datetime2,
                   .value = {.year = 2023, .month = 3, .day = 17, .hour = 10, .nanos = 123'456'700}}},
      {"datetime2 0001-01-01", SYBMSDATETIME2, bytes(all(-693595, 0, 0)),
       SqlDateTime{.kind = SqlDateTimeKind::datetime2, .value = {.year = 1, .month = 1, .day = 1}}},
      {"datetimeoffset east of UTC", SYBMSDATETIMEOFFSET, bytes(all(kMarch17, 36000 * k100ns, 120)),
       SqlDateTimeOffset{.local = {.year = 2023, .month = 3, .day = 17, .hour = 12}, .offset_minutes = 120}},
      {"datetimeoffset west, the day before", SYBMSDATETIMEOFFSET, bytes(all(kMarch17, 3600 * k100ns, -300)),
       SqlDateTimeOffset{.local = {.year = 2023, .month = 3, .day = 16, .hour = 20}, .offset_minutes = -300}},
      {"date", SYBMSDATE, bytes(all(kMarch17, 0, 0)), SqlDate{.year = 2023, .month = 3, .day = 17}},
      {"time", SYBMSTIME, bytes(all(0, 45296 * k100ns + 5, 0)),
       SqlTimeOfDay{.hour = 12, .minute = 34, .second = 56, .nanos = 500}},
      {"varbinary", SYBBINARY, std::string("\x01\x02", 2), SqlBinary{.bytes = std::string("\x01\x02", 2)}},
      {"uniqueidentifier", 36, std::string(16, '\x7a'), SqlGuid{.bytes = std::string(16, '\x7a')}},
      {"a type the readers do not take", SYBVOID, "x", SqlNull{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.type, c.data), c.expected);
  }
  // A null pointer gives NULL even though the type is an int; reading four bytes from it would
  // crash.
  EXPECT_EQ(sql_server_value_from_dblib(SYBINT4, nullptr, 0), SqlServerValue(SqlNull{}));
}

}  // namespace
}  // namespace td
