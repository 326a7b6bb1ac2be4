#pragma once
// The SQL Server client on FreeTDS db-lib: connecting with the profile's encryption choice, the
// batch and query operations, and the conversion of db-lib's column data into the neutral values
// the row readers take. db-lib's own headers stay inside client.cpp.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mssql/value.h"
#include "json/result.h"

struct tds_dblib_dbprocess;

namespace td {

// Owns one db-lib session; dropping it closes its TCP stream.
class SqlServerClient {
 public:
  SqlServerClient() = default;
  explicit SqlServerClient(tds_dblib_dbprocess* process) : process_(process) {}
  SqlServerClient(SqlServerClient&& other) noexcept;
  SqlServerClient& operator=(SqlServerClient&& other) noexcept;
  SqlServerClient(const SqlServerClient&) = delete;
  SqlServerClient& operator=(const SqlServerClient&) = delete;
  ~SqlServerClient();

  [[nodiscard]] tds_dblib_dbprocess* raw() const { return process_; }

 private:
  void close();
  tds_dblib_dbprocess* process_ = nullptr;
};

struct SqlServerConnectOptions {
  std::string host{};
  std::uint16_t port = 0;
  std::string database{};
  std::string user{};
  std::string password{};
  bool encrypt = true;
  bool trust_server_certificate = false;
};

// The system's trusted roots, which an unverified-by-choice connection does without.
inline constexpr std::string_view SQL_SERVER_SYSTEM_ROOTS = "/etc/ssl/certs/ca-certificates.crt";

// The host the TCP stream goes to: "." is this computer, anything else is used as written.
[[nodiscard]] std::string sql_server_network_host(std::string_view host);

// The one section of the private configuration file db-lib reads for a login. Fails with
// "connect to {host}:{port}: the host name contains characters a host name cannot hold" for a host
// whose text would end the value or start another setting.
[[nodiscard]] Result<std::string> freetds_config_text(std::string_view host, std::uint16_t port, bool encrypt,
                                                      bool trust_server_certificate);

// Opens the TCP stream, then logs in. Failures: "connect to {host}:{port}: {e}" (the operating
// system's or the resolver's words), "SQL Server login failed: {e}" (the server's or db-lib's; where
// db-lib names the server, as in "Unexpected EOF from the server (…)", it is "{host}:{port}").
[[nodiscard]] Result<SqlServerClient> connect_sql_server(const SqlServerConnectOptions& options);

// The session batch for a lock time-out in milliseconds.
[[nodiscard]] std::string sql_server_session_sql(std::uint64_t lock_timeout_ms);

// Sends one batch and reads every result set to its end, keeping none. An error in any statement
// fails the call with the client's own text.
[[nodiscard]] Status run_sql_server_batch(SqlServerClient& client, std::string_view sql);

// The rows of the first result set that has columns (an empty list when none has); every later
// result set is read and discarded.
[[nodiscard]] Result<std::vector<SqlServerRow>> query_sql_server(SqlServerClient& client, std::string_view sql);

// Runs a batch for its effect: the sum of the row counts the server reports for its statements.
[[nodiscard]] Result<std::uint64_t> execute_sql_server(SqlServerClient& client, std::string_view sql);

// One column value as db-lib holds it (its column type, the data pointer, the data length);
// a null pointer is SQL NULL. Types this client does not convert read as NULL.
[[nodiscard]] SqlServerValue sql_server_value_from_dblib(int type, const unsigned char* data, std::int32_t length);

}  // namespace td
