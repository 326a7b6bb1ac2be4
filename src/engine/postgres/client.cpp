/*
 * Wraps libpq: opens a connection under the requested TLS policy, runs SQL through it and decodes
 * binary results into typed values. Connecting goes through attempt and finish_connect, and the
 * resulting handle is then owned by a PgClient, which closes it. The three request functions
 * refuse a missing connection or a NUL in the text before they send anything. A notice receiver
 * stores the server's FATAL message in a string owned by the client, and note_if_broken reads it
 * after a failed request or on closing, so that a lost connection is reported on stderr once.
 */
#include "engine/postgres/client.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "json/text.h"
#include "rules/text.h"

namespace td {
namespace {

constexpr const char* kApplicationName = "Quarl Tunedesk";
constexpr std::chrono::seconds kConnectTimeout{10};
constexpr const char* kConnectTimeoutText = "10";  // kConnectTimeout, as libpq's setting
constexpr const char* kSystemRootCertificates = "/etc/ssl/certs/ca-certificates.crt";
// libpq's wording when a server answers the TLS request with "no TLS" under a mode that needs it.
constexpr std::string_view kServerHasNoTls = "server does not support SSL, but SSL was required";

// libpq ends its messages with a line break; the text we hand on is the message itself.
std::string trimmed(const char* message) {
  // A null message is read as empty text, because building a string_view from a null pointer is
  // undefined.
  std::string_view text = message == nullptr ? std::string_view{} : std::string_view(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return std::string(text);
}

// The stderr report is one line, so the message's own line breaks become spaces.
std::string one_line(std::string_view text) {
  // A break is written only when another character follows, so trailing breaks add nothing, and a
  // run of them gives one space. "a \n\n b" becomes "a b": the space before the breaks is popped
  // and the one after them is skipped.
  std::string out;
  out.reserve(text.size());
  bool pending_break = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      pending_break = true;
      continue;
    }
    if (pending_break) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += ' ';
      pending_break = false;
      if (c == '\t' || c == ' ') continue;
    }
    out += c;
  }
  return out;
}

// Takes the place of libpq's default processor, which prints notices on stderr.
void ignore_notice(void*, const char*) {}

// Notices are not shown; only a FATAL one matters, as the server's reason for ending the session.
void receive_notice(void* arg, const PGresult* res) {
  // The plain severity field is translated to the server's language; this one is not, so it can be
  // compared with "FATAL". It is null when the message does not carry it.
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr || std::string_view(severity) != "FATAL") return;
  // arg is the string that the PgClient constructor registered. The first FATAL message is kept
  // and later ones are ignored.
  auto* fatal = static_cast<std::string*>(arg);
  if (fatal->empty()) *fatal = trimmed(PQresultErrorMessage(res));
}

// Network byte order to host order: 00 00 01 00 as a 32-bit integer is 256. memcpy is used because
// the bytes need not be aligned. The caller must have checked the length. std::byteswap takes
// integers only, so floats are read as unsigned and then bit_cast.
template <class T>
T big_endian(const char* p) {
  T v{};
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

// Width and declared type must agree; an int4 that arrives with 8 bytes has no value rather than a
// misread one.
[[nodiscard]] std::optional<std::int64_t> decode_integer(std::uint32_t type, std::string_view b) {
  switch (b.size()) {
    case 2: return type == pg_type::int2 ? std::optional<std::int64_t>(big_endian<std::int16_t>(b.data())) : std::nullopt;
    case 4: return type == pg_type::int4 ? std::optional<std::int64_t>(big_endian<std::int32_t>(b.data())) : std::nullopt;
    case 8: return type == pg_type::int8 ? std::optional<std::int64_t>(big_endian<std::int64_t>(b.data())) : std::nullopt;
    default: return std::nullopt;
  }
}

// Microseconds since 2000-01-01T00:00:00Z; infinities and instants outside 0000-9999 have no value.
[[nodiscard]] std::optional<UtcTime> decode_timestamptz(std::string_view b) {
  if (b.size() != 8) return std::nullopt;
  const std::int64_t micros = big_endian<std::int64_t>(b.data());
  constexpr std::int64_t kPgEpoch = 946'684'800;
  constexpr std::int64_t kMinSeconds = -62'167'219'200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMaxSeconds = 253'402'300'799;  // 9999-12-31T23:59:59Z
  // Division truncates toward zero, so an instant before 2000 leaves a negative remainder, and a
  // second is borrowed to make it positive. For -1 microsecond, 0 and -1 become -1 and 999999,
  // which is 1999-12-31T23:59:59.999999Z.
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t rest = micros % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    seconds -= 1;
  }
  seconds += kPgEpoch;
  // Infinity needs no test of its own: it is sent as the smallest or largest 64-bit integer, about
  // 9.2e12 seconds either way, far outside these bounds.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  return UtcTime{.seconds = seconds, .nanos = static_cast<std::uint32_t>(rest * 1000)};
}

// The binary form of these types is the text itself, so their bytes can be copied without
// decoding.
bool is_text_type(std::uint32_t type) {
  return type == pg_type::text || type == pg_type::varchar || type == pg_type::bpchar || type == pg_type::name ||
         type == pg_type::unknown;
}

// The array's binary form: ndim, has-null flag, element type, per dimension (size, lower bound),
// then each element as length (-1 for NULL) and bytes.
[[nodiscard]] std::optional<PgData> decode_array(std::uint32_t type, std::string_view b) {
  // The three leading 4-byte fields. A dimension adds 8 bytes more, which is why 20 are required
  // further down.
  if (b.size() < 12) return std::nullopt;
  const std::int32_t ndim = big_endian<std::int32_t>(b.data());
  const auto element_type = big_endian<std::uint32_t>(b.data() + 8);
  // Whatever is not int4_array is treated as an array of text; decode_pg_binary calls this for
  // int4_array and four text-like array types only. The element type named in the data must agree.
  const bool text_elements = type != pg_type::int4_array;
  if (text_elements ? !is_text_type(element_type) : element_type != pg_type::int4) return std::nullopt;
  std::vector<std::string> texts;
  std::vector<std::int64_t> ints;
  // An empty array is sent with no dimensions at all. It gives an empty vector, which stays
  // distinct from a value that is missing.
  if (ndim == 0) {
    if (text_elements) return PgData(std::move(texts));
    return PgData(std::move(ints));
  }
  if (ndim != 1 || b.size() < 20) return std::nullopt;
  const std::int32_t count = big_endian<std::int32_t>(b.data() + 12);
  if (count < 0) return std::nullopt;
  // Elements start after the 12-byte header and the 8 bytes of size and lower bound. The lower
  // bound is not used.
  std::size_t at = 20;
  for (std::int32_t i = 0; i < count; ++i) {
    // at never passes b.size(), because both advances are checked first; the unsigned subtraction
    // therefore cannot wrap.
    if (b.size() - at < 4) return std::nullopt;
    const std::int32_t len = big_endian<std::int32_t>(b.data() + at);
    at += 4;
    // A NULL element has length -1 and leaves the whole array without a value, since the vectors
    // have no way to hold a gap.
    if (len < 0 || b.size() - at < static_cast<std::size_t>(len)) return std::nullopt;
    const std::string_view element = b.substr(at, static_cast<std::size_t>(len));
    at += static_cast<std::size_t>(len);
    if (text_elements) {
      texts.emplace_back(element);
      continue;
    }
    auto v = decode_integer(pg_type::int4, element);
    if (!v) return std::nullopt;
    ints.push_back(*v);
  }
  if (text_elements) return PgData(std::move(texts));
  return PgData(std::move(ints));
}

// The view may point into s. When s is a temporary, the result has to be copied within the same
// expression, as the callers here do.
std::string_view unknown_if_empty(const std::string& s) { return s.empty() ? std::string_view("unknown error") : s; }

// libpq takes C strings, so a NUL would silently cut the statement and send just the part before
// it.
[[nodiscard]] Status refuse_nul(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return fail("the SQL text contains a NUL character");
  return {};
}

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// PQcmdTuples gives the count as text, "3" for an INSERT of three rows, and an empty string for
// commands that have no count. The empty string does not parse and becomes 0.
std::uint64_t reported_rows(PGresult* res) {
  const std::string_view digits = PQcmdTuples(res);
  std::uint64_t n = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc{}) return 0;
  return n;
}

// The final result once a COPY has been ended: the caller has no data to send, and data it
// would receive is of no use to it.
PgResult finish_copy(PGconn* conn, PgResult res) {
  // Rows being sent out are read and freed until none are left. In the other case, passing a
  // message to PQputCopyEnd makes the server fail the COPY, so a COPY FROM STDIN ends as an error
  // and not as an import of zero rows.
  if (PQresultStatus(res.get()) == PGRES_COPY_OUT) {
    char* buffer = nullptr;
    while (PQgetCopyData(conn, &buffer, 0) > 0) PQfreemem(buffer);
  } else {
    (void)PQputCopyEnd(conn, "no COPY data is sent");
  }
  // libpq needs PQgetResult called until it returns null before the connection takes another
  // command. Each reset frees the result before it, and the last one carries the final status.
  PgResult last;
  while (PGresult* next = PQgetResult(conn)) last.reset(next);
  return last;
}

// libpq applies connect_timeout only in its own blocking connect, so the step-by-step connect
// keeps the time-out itself: each new attempt (another address, or plain text after TLS was
// refused) gets the full time, as libpq would give it.
bool finish_connect(PGconn* conn, std::string& error) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + kConnectTimeout;
  ConnStatusType last = PQstatus(conn);
  // libpq asks callers to behave at first as if PQconnectPoll had just returned
  // PGRES_POLLING_WRITING, which means waiting for the socket to become writable.
  PostgresPollingStatusType flag = PGRES_POLLING_WRITING;
  for (;;) {
    if (flag == PGRES_POLLING_OK) return true;
    if (flag == PGRES_POLLING_FAILED) return false;
    const ConnStatusType now_status = PQstatus(conn);
    // Just the change into CONNECTION_STARTED restarts the clock. Testing the state alone would
    // push the deadline forward on each turn spent in it, and the wait might not end.
    if (now_status == CONNECTION_STARTED && last != CONNECTION_STARTED) deadline = Clock::now() + kConnectTimeout;
    last = now_status;
    // Fetched again on each turn, because libpq may open a different socket when it moves on to
    // another attempt.
    const int fd = PQsocket(conn);
    if (fd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{.fd = fd, .events = static_cast<short>(flag == PGRES_POLLING_READING ? POLLIN : POLLOUT), .revents = 0};
    // A deadline already passed counts as nothing ready and takes the time-out path below. A
    // negative time-out must not reach poll, which would then wait without limit.
    const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    // A signal cut the wait short. The flag is unchanged, so the loop waits again for the time
    // that is left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      // As libpq words it: the message already names the address being tried.
      error = std::string(PQerrorMessage(conn)) + "timeout expired";
      return false;
    }
    if (ready < 0) {
      error = "could not wait for the server: " + std::error_code(errno, std::generic_category()).message();
      return false;
    }
    flag = PQconnectPoll(conn);
  }
}

// Holds either an open connection, which the receiver must finish or hand to a PgClient, or a null
// one with the reason in error.
struct Attempt {
  PGconn* conn = nullptr;
  std::string error{};
};

// One connection attempt under one sslmode. When it fails, the handle is already released, so the
// caller may simply try again with another mode.
Attempt attempt(const PostgresConnectOptions& o, const char* sslmode, const char* sslrootcert) {
  // The buffer is zeroed and its last byte is kept from to_chars, so the number always ends in a
  // NUL.
  char port[8] = {};
  std::to_chars(port, port + sizeof port - 1, o.port);
  // These pointers borrow from o and from port, both of which outlive the call that reads them.
  // UTF8 is requested because text values are copied out byte for byte. Disabling gssencmode keeps
  // GSSAPI encryption from being negotiated ahead of what sslmode asks for.
  std::vector<std::pair<const char*, const char*>> settings = {
      {"host", o.host.c_str()},
      {"port", port},
      {"user", o.user.c_str()},
      {"password", o.password.c_str()},
      {"dbname", o.database.c_str()},
      {"application_name", kApplicationName},
      {"connect_timeout", kConnectTimeoutText},
      {"client_encoding", "UTF8"},
      {"gssencmode", "disable"},
      {"sslmode", sslmode},
  };
  if (sslrootcert != nullptr) settings.emplace_back("sslrootcert", sslrootcert);
  // Keyword/value arrays with expand_dbname 0: no value can be read as further settings.
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : settings) {
    keys.push_back(key);
    values.push_back(value);
  }
  // libpq finds the end of the arrays by a null keyword.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  // Started step by step so that the silent notice processor is in place before the server's
  // first message: a login can bring warnings (a collation version mismatch, for one).
  PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn == nullptr) return {.conn = nullptr, .error = "out of memory"};
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  std::string error;
  if (PQstatus(conn) == CONNECTION_BAD || !finish_connect(conn, error)) {
    // The message belongs to the connection and is copied before PQfinish frees it. A failed
    // handle still has to be finished. Text set by finish_connect, such as a time-out, takes
    // precedence over libpq's own.
    Attempt failed{.conn = nullptr, .error = error.empty() ? trimmed(PQerrorMessage(conn)) : error};
    PQfinish(conn);
    return failed;
  }
  return {.conn = conn, .error = {}};
}

}  // namespace

// An exact match anywhere wins over one that differs in case: with columns "ID" and "id", asking
// for "id" gives the second. The pointer refers into this row's values.
const PgValue* PgRow::find(std::string_view column) const {
  if (!columns) return nullptr;
  const auto& names = *columns;
  // Guards against a row whose names and values differ in number.
  const std::size_t n = std::min(names.size(), values.size());
  for (std::size_t i = 0; i < n; ++i)
    if (names[i] == column) return &values[i];
  for (std::size_t i = 0; i < n; ++i)
    if (ascii_iequals(names[i], column)) return &values[i];
  return nullptr;
}

// The type is kept even when the bytes cannot be decoded, but data then stays empty, just as it
// does for SQL NULL. A type not listed here also ends up that way.
PgValue decode_pg_binary(std::uint32_t type, std::string_view b) {
  PgValue v{.type = type, .data = std::nullopt};
  switch (type) {
    case pg_type::text:
    case pg_type::varchar:
    case pg_type::bpchar:
    case pg_type::name:
    case pg_type::unknown:
    case pg_type::json: v.data = PgData(std::string(b)); break;
    case pg_type::jsonb:
      // A version byte (1), then the text.
      if (!b.empty() && b[0] == 1) v.data = PgData(std::string(b.substr(1)));
      break;
    case pg_type::int2:
    case pg_type::int4:
    case pg_type::int8:
      if (auto i = decode_integer(type, b)) v.data = PgData(*i);
      break;
    case pg_type::float4:
      if (b.size() == 4) v.data = PgData(static_cast<double>(std::bit_cast<float>(big_endian<std::uint32_t>(b.data()))));
      break;
    case pg_type::float8:
      if (b.size() == 8) v.data = PgData(std::bit_cast<double>(big_endian<std::uint64_t>(b.data())));
      break;
    case pg_type::boolean:
      if (b.size() == 1) v.data = PgData(b[0] != 0);
      break;
    case pg_type::timestamptz:
      if (auto t = decode_timestamptz(b)) v.data = PgData(*t);
      break;
    case pg_type::text_array:
    case pg_type::name_array:
    case pg_type::varchar_array:
    case pg_type::bpchar_array:
    case pg_type::int4_array: v.data = decode_array(type, b); break;
    default: break;
  }
  return v;
}

// The receiver gets the address of the heap string, not of this object, so it stays correct when
// the client is moved. From here on it handles notices in place of the processor set while
// connecting.
PgClient::PgClient(pg_conn* conn) : conn_(conn) {
  if (conn_ != nullptr) PQsetNoticeReceiver(conn_, receive_notice, fatal_.get());
}

// The string moves together with the connection because libpq still holds its address. The source
// gets a new one, so that its own fatal_ is not null if it is used again.
PgClient::PgClient(PgClient&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      reported_closed_(other.reported_closed_),
      fatal_(std::exchange(other.fatal_, std::make_unique<std::string>())) {}

PgClient& PgClient::operator=(PgClient&& other) noexcept {
  if (this != &other) {
    // The connection held so far is ended first, including its report, before its members are
    // overwritten.
    close();
    conn_ = std::exchange(other.conn_, nullptr);
    reported_closed_ = other.reported_closed_;
    fatal_ = std::exchange(other.fatal_, std::make_unique<std::string>());
  }
  return *this;
}

PgClient::~PgClient() { close(); }

// Reports once per connection, however many requests fail afterwards. An ordinary SQL error leaves
// the status good and fatal_ empty, and so reports nothing. The server's FATAL text is preferred
// as the reason over libpq's latest message.
void PgClient::note_if_broken() {
  if (conn_ == nullptr || reported_closed_) return;
  if (PQstatus(conn_) != CONNECTION_BAD && fatal_->empty()) return;
  reported_closed_ = true;
  const std::string reason = fatal_->empty() ? trimmed(PQerrorMessage(conn_)) : *fatal_;
  report_on_stderr("postgres connection closed", unknown_if_empty(reason));
}

void PgClient::close() {
  if (conn_ == nullptr) return;
  // The server may have ended the session while we were idle (terminated, shut down); that is
  // an error end of the connection even though no request saw it. libpq's socket is
  // non-blocking, so this only reads what has already arrived: its FATAL message, or its end.
  for (int i = 0; i < 3 && !reported_closed_ && fatal_->empty() && PQstatus(conn_) == CONNECTION_OK; ++i) {
    // Reading only fills libpq's buffer; the PQisBusy call after it parses that buffer, and this
    // is what delivers a waiting FATAL message to receive_notice. The loop is limited to three
    // turns so that closing cannot hang.
    if (PQconsumeInput(conn_) == 0) break;
    (void)PQisBusy(conn_);
  }
  // Must come before PQfinish, since it still reads the connection's status and message.
  note_if_broken();
  PQfinish(conn_);
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  conn_ = nullptr;
}

Result<PgClient> connect_postgres(const PostgresConnectOptions& o) {
  const std::string where = "connect to " + o.host + ":" + json::format_u64(o.port) + ": ";

  Attempt a;
  if (!o.encrypt) {
    a = attempt(o, "disable", nullptr);
  } else if (o.trust_server_certificate) {
    // "prefer" encrypts when the server offers TLS but does not check its certificate, and it can
    // fall back to plain text.
    a = attempt(o, "prefer", nullptr);
  } else {
    // Verified TLS; plain text only when the server has no TLS at all, as "prefer" would.
    a = attempt(o, "verify-full", kSystemRootCertificates);
    // The retry depends on libpq's exact wording. Other failures, a rejected certificate among
    // them, are returned without trying plain text.
    if (a.conn == nullptr && a.error.find(kServerHasNoTls) != std::string::npos) a = attempt(o, "disable", nullptr);
  }
  if (a.conn == nullptr) return fail(where + a.error);
  return PgClient(a.conn);
}

// PQexec accepts several statements separated by semicolons, which the two functions below do not,
// as PQexecParams takes one. The result covers the last statement run, and any rows are discarded.
Status run_postgres_batch(PgClient& client, std::string_view sql) {
  if (client.raw() == nullptr) return fail("no connection to the server");
  TRY_STATUS(refuse_nul(sql));
  // A string_view need not end in a NUL, and libpq requires one.
  const std::string text(sql);
  PGresult* res = PQexec(client.raw(), text.c_str());
  std::string error;
  if (res == nullptr) {
    error = unknown_if_empty(trimmed(PQerrorMessage(client.raw())));
  } else {
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
      error = unknown_if_empty(trimmed(PQresultErrorMessage(res)));
    PQclear(res);
  }
  if (error.empty()) return {};
  client.note_if_broken();
  return fail(std::move(error));
}

Result<std::vector<PgRow>> query_postgres(PgClient& client, std::string_view sql) {
  if (client.raw() == nullptr) return fail("no connection to the server");
  TRY_STATUS(refuse_nul(sql));
  const std::string text(sql);
  // The final 1 asks for results in binary, the form decode_pg_binary expects.
  PGresult* res = PQexecParams(client.raw(), text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
  if (res == nullptr) {
    std::string error(unknown_if_empty(trimmed(PQerrorMessage(client.raw()))));
    client.note_if_broken();
    return fail(std::move(error));
  }
  const ExecStatusType st = PQresultStatus(res);
  if (st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
    PQclear(res);
    return std::vector<PgRow>{};
  }
  if (st != PGRES_TUPLES_OK) {
    // The message lives inside the result, so it is copied before PQclear.
    std::string error(unknown_if_empty(trimmed(PQresultErrorMessage(res))));
    PQclear(res);
    client.note_if_broken();
    return fail(std::move(error));
  }
  const int nfields = PQnfields(res);
  const int ntuples = PQntuples(res);
  // The column names are stored once and shared by the rows, so a row stays usable after the
  // others are gone.
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<std::uint32_t> types;
  names->reserve(static_cast<std::size_t>(nfields));
  for (int f = 0; f < nfields; ++f) {
    names->emplace_back(PQfname(res, f));
    types.push_back(PQftype(res, f));
  }
  std::shared_ptr<const std::vector<std::string>> shared_names = std::move(names);
  std::vector<PgRow> rows;
  rows.reserve(static_cast<std::size_t>(ntuples));
  for (int r = 0; r < ntuples; ++r) {
    PgRow row{.columns = shared_names, .values = {}};
    row.values.reserve(static_cast<std::size_t>(nfields));
    for (int f = 0; f < nfields; ++f) {
      const auto type = types[static_cast<std::size_t>(f)];
      // Has to be asked separately: PQgetvalue returns an empty value for NULL, which would look
      // like empty text.
      if (PQgetisnull(res, r, f)) {
        row.values.push_back(PgValue{.type = type, .data = std::nullopt});
        continue;
      }
      // The length is passed explicitly because binary values can contain zero bytes. The view is
      // into res, and decoding copies what it keeps before PQclear.
      const std::string_view bytes(PQgetvalue(res, r, f), static_cast<std::size_t>(PQgetlength(res, r, f)));
      row.values.push_back(decode_pg_binary(type, bytes));
    }
    rows.push_back(std::move(row));
  }
  PQclear(res);
  return rows;
}

// Runs one statement for its effect and returns the row count the server reports. Results are
// requested as text, since no values are decoded here.
Result<std::uint64_t> execute_postgres(PgClient& client, std::string_view sql) {
  PGconn* conn = client.raw();
  if (conn == nullptr) return fail("no connection to the server");
  TRY_STATUS(refuse_nul(sql));
  const std::string text(sql);
  PgResult res(PQexecParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!res) {
    std::string error(unknown_if_empty(trimmed(PQerrorMessage(conn))));
    client.note_if_broken();
    return fail(std::move(error));
  }
  const ExecStatusType st = PQresultStatus(res.get());
  // A statement can turn out to be a COPY, which leaves the connection in a transfer state; that
  // has to be ended before a final status exists.
  if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
    res = finish_copy(conn, std::move(res));
    if (!res) return fail(std::string(unknown_if_empty(trimmed(PQerrorMessage(conn)))));
  }
  switch (PQresultStatus(res.get())) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK: return reported_rows(res.get());
    case PGRES_EMPTY_QUERY: return std::uint64_t{0};
    default: {
      std::string error(unknown_if_empty(trimmed(PQresultErrorMessage(res.get()))));
      client.note_if_broken();
      return fail(std::move(error));
    }
  }
}

void report_on_stderr(std::string_view what, std::string_view error) {
  // The line is built whole and written with one call, which helps keep it in one piece beside
  // other output.
  const std::string line = std::string(what) + ": " + one_line(error) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace td
