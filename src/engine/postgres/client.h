#pragma once
// The PostgreSQL client on libpq: connecting, the simple-protocol batch and one-statement queries
// whose rows come back in binary and are decoded by type, so session settings such as DateStyle
// or TimeZone cannot change what is read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/result.h"
#include "json/time.h"

struct pg_conn;

namespace td {

// Type OIDs of the types the row readers know; they are fixed in every PostgreSQL release.
namespace pg_type {
inline constexpr std::uint32_t boolean = 16;
inline constexpr std::uint32_t name = 19;
inline constexpr std::uint32_t int8 = 20;
inline constexpr std::uint32_t int2 = 21;
inline constexpr std::uint32_t int4 = 23;
inline constexpr std::uint32_t text = 25;
inline constexpr std::uint32_t json = 114;
inline constexpr std::uint32_t float4 = 700;
inline constexpr std::uint32_t float8 = 701;
inline constexpr std::uint32_t unknown = 705;
inline constexpr std::uint32_t name_array = 1003;
inline constexpr std::uint32_t int4_array = 1007;
inline constexpr std::uint32_t text_array = 1009;
inline constexpr std::uint32_t bpchar_array = 1014;
inline constexpr std::uint32_t varchar_array = 1015;
inline constexpr std::uint32_t bpchar = 1042;
inline constexpr std::uint32_t varchar = 1043;
inline constexpr std::uint32_t timestamptz = 1184;
inline constexpr std::uint32_t numeric = 1700;
inline constexpr std::uint32_t jsonb = 3802;
}  // namespace pg_type

// Integers of every width are widened to int64, floats to double, arrays of text types to
// strings and int4[] to int64; the type OID keeps what the column really was.
using PgData = std::variant<std::string, std::int64_t, double, bool, UtcTime, std::vector<std::string>,
                            std::vector<std::int64_t>>;

// One column value. `data` is none for NULL and for values this client does not decode
// (numeric, out-of-range time stamps, arrays holding NULLs or more than one dimension).
struct PgValue {
  std::uint32_t type = 0;
  std::optional<PgData> data{};
  bool operator==(const PgValue&) const = default;
};

struct PgRow {
  std::shared_ptr<const std::vector<std::string>> columns{};
  std::vector<PgValue> values{};

  // By name: an exact match first, else one differing only in ASCII letter case.
  [[nodiscard]] const PgValue* find(std::string_view column) const;
};

// Decodes one binary-format field; never fails (an unreadable value has no data).
PgValue decode_pg_binary(std::uint32_t type, std::string_view bytes);

// Owns one libpq connection; dropping it closes the connection.
class PgClient {
 public:
  PgClient() = default;
  // Takes ownership of an open connection.
  explicit PgClient(pg_conn* conn);
  PgClient(PgClient&& other) noexcept;
  PgClient& operator=(PgClient&& other) noexcept;
  PgClient(const PgClient&) = delete;
  PgClient& operator=(const PgClient&) = delete;
  ~PgClient();

  [[nodiscard]] pg_conn* raw() const { return conn_; }

  // Writes "postgres connection closed: {e}" once, the first time the connection is found broken.
  void note_if_broken();

 private:
  void close();
  pg_conn* conn_ = nullptr;
  bool reported_closed_ = false;
  // A FATAL message the server sent outside any request (it is ending the session); kept on the
  // heap because libpq holds its address while the client moves.
  std::unique_ptr<std::string> fatal_ = std::make_unique<std::string>();
};

struct PostgresConnectOptions {
  std::string host{};
  std::uint16_t port = 0;
  std::string user{};
  std::string password{};
  std::string database{};
  bool encrypt = true;
  bool trust_server_certificate = false;
};

// Connects; fails with "connect to {host}:{port}: {e}", e being libpq's own text.
[[nodiscard]] Result<PgClient> connect_postgres(const PostgresConnectOptions& options);

// The three operations refuse a text holding a NUL byte ("the SQL text contains a NUL
// character"): libpq takes C strings, which would cut the statement short without a word.

// Several statements in one simple-protocol message; no result is kept.
[[nodiscard]] Status run_postgres_batch(PgClient& client, std::string_view sql);

// One statement through the extended protocol with no parameters; all its rows.
[[nodiscard]] Result<std::vector<PgRow>> query_postgres(PgClient& client, std::string_view sql);

// One statement through the extended protocol with no parameters; the number of rows its
// completion reports (0 when it carries none, as for CREATE INDEX). A COPY is ended at once.
[[nodiscard]] Result<std::uint64_t> execute_postgres(PgClient& client, std::string_view sql);

// Writes "{what}: {error}" as one line to the standard error stream, the error's own line
// breaks turned into spaces.
void report_on_stderr(std::string_view what, std::string_view error);

struct PostgresConnection {
  std::string database{};
  PgClient client{};
  std::int64_t block_size = 8192;
  std::int32_t version_num = 0;
};

}  // namespace td
