/*
 * Talks to SQL Server through FreeTDS's db-lib and turns its C-style results into the program's
 * own values. Connecting writes a private configuration file, probes the port, then logs in under
 * a process-wide lock. Every batch goes through send_batch, which drains all results and collects
 * rows or counts as its caller asks. Because db-lib reports errors through global handlers, each
 * operation installs a Capture for its thread first and reads the failure text from it afterwards.
 * Column bytes are decoded by type code and length, and what cannot be decoded becomes SqlNull.
 */
#include "engine/mssql/client.h"

// clang-format off
#include <sybfront.h>
#include <sybdb.h>
// clang-format on

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "json/text.h"
#include "platform/files.h"

namespace td {
namespace {

// The section name db-lib is asked for; it also appears in db-lib's own messages.
constexpr const char* kSection = "tunedesk";

// Codes of types db-lib passes through from the wire without a public name in sybdb.h.
constexpr int kTypeUniqueIdentifier = 36;
constexpr int kTypeXml = 241;
constexpr int kTypeBigVarChar = 167;
constexpr int kTypeBigChar = 175;
constexpr int kTypeNVarChar = 231;
constexpr int kTypeNChar = 239;

std::string where(std::string_view host, std::uint16_t port) {
  return "connect to " + std::string(host) + ":" + json::format_u64(port) + ": ";
}

// What db-lib told us during one call. Its handlers are process-wide and run on the calling
// thread, so each call points the handlers at its own capture for its duration.
struct Capture {
  std::string server_error{};
  std::string client_error{};
  [[nodiscard]] bool failed() const { return !server_error.empty() || !client_error.empty(); }
  [[nodiscard]] std::string text() const {
    // The server's own message comes first because db-lib's client-side error is often just a
    // general notice that the server reported something.
    if (!server_error.empty()) return server_error;
    if (!client_error.empty()) return client_error;
    return "unknown error";
  }
};

// Null whenever no operation is listening on this thread; both handlers check for that and then
// drop the message.
thread_local Capture* t_capture = nullptr;

// Remembers the capture that was active before and puts it back on destruction, so scopes can
// nest. The Capture must outlive its Listening, which is why it is declared first at each use.
class Listening {
 public:
  explicit Listening(Capture& c) : previous_(std::exchange(t_capture, &c)) {}
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  ~Listening() { t_capture = previous_; }

 private:
  Capture* previous_;
};

int on_dblib_error(DBPROCESS*, int, int, int oserr, char* dberrstr, char* oserrstr) {
  // Only the first error is kept, since those that follow in the same call tend to be consequences
  // of it.
  if (t_capture != nullptr && t_capture->client_error.empty()) {
    std::string text = dberrstr == nullptr ? std::string("unknown error") : std::string(dberrstr);
    if (oserr > 0 && oserrstr != nullptr) text += ": " + platform::os_error_text(oserr);
    t_capture->client_error = std::move(text);
  }
  // Never INT_EXIT: db-lib would end the process.
  return INT_CANCEL;
}

// Severity 10 and below is information ("Changed database context to …"), not a failure.
int on_server_message(DBPROCESS*, DBINT, int, int severity, char* text, char*, char*, int) {
  // Severity 11 is the lowest that counts: a message at 10 leaves the capture untouched, while one
  // at 16 makes the whole batch fail.
  if (severity > 10 && t_capture != nullptr && t_capture->server_error.empty())
    t_capture->server_error = text == nullptr ? std::string("unknown error") : std::string(text);
  return 0;
}

// dbinit and the two handlers are process-wide in db-lib; set them up exactly once.
[[nodiscard]] Status ensure_dblib() {
  static std::once_flag once;
  static RETCODE initialised = FAIL;
  // A failed dbinit is remembered in `initialised` and not retried, so later calls return the same
  // error. The handlers are installed only once db-lib is ready.
  std::call_once(once, [] {
    initialised = dbinit();
    if (initialised == FAIL) return;
    dberrhandle(on_dblib_error);
    dbmsghandle(on_server_message);
  });
  if (initialised == FAIL) return fail("the SQL Server client library could not be initialised");
  return {};
}

// The configuration file location is process-wide in db-lib and is read during dbopen, so one
// login at a time points it at its own file.
std::mutex& login_mutex() {
  static std::mutex m;
  return m;
}

bool host_text_is_safe(std::string_view host) {
  // The loop variable is unsigned so that bytes of 0x80 and above, as in a UTF-8 name, compare as
  // large numbers. As signed chars they would be negative and be refused by the 0x20 test.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return false;  // line breaks and blanks would end or split the value
    if (c == '#' || c == ';') return false;     // db-lib reads either as the start of a comment
  }
  return true;
}

// Tries each address the resolver gives, as a stream socket connect would, and reports the last
// failure. The stream only proves the server reachable; db-lib opens its own for the login.
[[nodiscard]] Status probe_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = json::format_u64(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the real reason is in errno, so gai_strerror would give only a general text.
    if (rc == EAI_SYSTEM) return fail("failed to lookup address information: " + platform::os_error_text(errno));
    return fail(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  }
  // Reported only if the loop never records an error of its own, as with an empty address list.
  int last_error = ECONNREFUSED;
  bool connected = false;
  for (const addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int r;
    do {
      r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
      const int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      connected = true;
    } else {
      // errno has to be saved before the close below, which may overwrite it.
      last_error = errno;
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (connected) return {};
  return fail(platform::os_error_text(last_error));
}

// The per-user runtime folder is private already; the temporary folder serves otherwise.
std::filesystem::path private_base() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative path is ignored, because it would depend on the current directory.
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return platform::temp_folder();
}

// A folder only this user can enter, holding the configuration for one login; gone afterwards.
class PrivateConfig {
 public:
  PrivateConfig() = default;
  PrivateConfig(const PrivateConfig&) = delete;
  PrivateConfig& operator=(const PrivateConfig&) = delete;
  ~PrivateConfig() {
    // The file goes first, since rmdir removes only an empty folder. An empty member means that
    // step was never reached, so a half-finished write is cleaned up too.
    if (!file_.empty()) (void)::unlink(file_.c_str());
    if (!dir_.empty()) (void)::rmdir(dir_.c_str());
  }

  [[nodiscard]] Status write(std::string_view contents) {
    std::string templ = (private_base() / "tunedesk-tds-XXXXXX").string();
    // mkdtemp replaces the X's in `templ` in place and creates the folder with access for its
    // owner only, so the final name is known only after the call.
    if (::mkdtemp(templ.data()) == nullptr) return fail("create " + templ + ": " + platform::os_error_text(errno));
    dir_ = templ;
    const std::string path = dir_ + "/freetds.conf";
    // O_EXCL makes the open fail if anything already has this name, and mode 0600 keeps the file
    // to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("write " + path + ": " + platform::os_error_text(errno));
    // Recorded as soon as the file exists, so that the destructor removes it even when one of the
    // writes below fails.
    file_ = path;
    std::size_t done = 0;
    // write may accept fewer bytes than offered, so `done` advances by what was taken: 200 bytes
    // of which 120 are accepted leaves 80 for the next round.
    while (done < contents.size()) {
      const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int e = errno;
        ::close(fd);
        return fail("write " + path + ": " + platform::os_error_text(e));
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // writing.
    if (::close(fd) != 0) return fail("write " + path + ": " + platform::os_error_text(errno));
    return {};
  }

  [[nodiscard]] const std::string& path() const { return file_; }

 private:
  std::string dir_{};
  std::string file_{};
};

// db-lib names the server in its messages by the section it was asked for, a name of ours the
// user never typed; the host and port they did type say which server failed.
std::string name_the_server(std::string text, std::string_view host, std::uint16_t port) {
  const std::string section = std::string("(") + kSection + ")";
  const std::string server = "(" + std::string(host) + ":" + json::format_u64(port) + ")";
  // The search resumes behind the inserted text, so a host that itself contains the section name
  // cannot cause an endless loop. For host db1 and port 1433, "(tunedesk)" becomes "(db1:1433)".
  for (auto at = text.find(section); at != std::string::npos; at = text.find(section, at + server.size()))
    text.replace(at, section.size(), server);
  return text;
}

struct LoginFree {
  void operator()(LOGINREC* l) const { dbloginfree(l); }
};

// Returns an open DBPROCESS that the caller must close. The user name and password travel in the
// login record; the configuration file holds only connection settings. ensure_dblib must have
// succeeded before this is called.
[[nodiscard]] Result<DBPROCESS*> login(const SqlServerConnectOptions& o, const std::string& config) {
  Capture capture;
  Listening listening(capture);
  std::unique_ptr<LOGINREC, LoginFree> rec(dblogin());
  if (!rec) return fail(capture.text());
  if (DBSETLUSER(rec.get(), o.user.c_str()) == FAIL || DBSETLPWD(rec.get(), o.password.c_str()) == FAIL ||
      DBSETLDBNAME(rec.get(), o.database.c_str()) == FAIL)
    return fail(capture.text());

  PrivateConfig file;
  TRY_STATUS(file.write(config));
  // Held from setting the file name until after it is cleared, so another login cannot redirect
  // db-lib to a different server's settings in between.
  std::lock_guard lock(login_mutex());
  dbsetifile(const_cast<char*>(file.path().c_str()));
  DBPROCESS* process = dbopen(rec.get(), kSection);
  // Nothing may read the file after it is gone. An empty name clears it; db-lib refuses null.
  char none[] = "";
  dbsetifile(none);
  if (process == nullptr) return fail(name_the_server(capture.text(), o.host, o.port));
  if (capture.server_error.empty()) return process;
  // A server that reported an error yet let the login through has not opened what was asked.
  dbclose(process);
  return fail(name_the_server(capture.text(), o.host, o.port));
}

// Copies instead of casting the pointer, as db-lib's buffer need not be aligned for T. The caller
// must have checked that sizeof(T) bytes are there.
template <class T>
T load(const unsigned char* data) {
  T v{};
  std::memcpy(&v, data, sizeof v);
  return v;
}

// Splits a day count and a time of day in 100 ns units. Day 0 with 36,615,000,000 units is
// 1900-01-01 01:01:01 with 500,000,000 nanos. Negative days reach back before 1900; the time must
// be below 24 hours, since hours are not carried into the date.
SqlCivilTime civil_from(std::int64_t days_since_1900, std::uint64_t time_100ns) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{year{1900} / January / 1} + days{days_since_1900}};
  const std::uint64_t seconds = time_100ns / 10'000'000;
  return SqlCivilTime{.year = static_cast<int>(ymd.year()),
                      .month = static_cast<unsigned>(ymd.month()),
                      .day = static_cast<unsigned>(ymd.day()),
                      .hour = static_cast<unsigned>(seconds / 3600),
                      .minute = static_cast<unsigned>(seconds / 60 % 60),
                      .second = static_cast<unsigned>(seconds % 60),
                      .nanos = static_cast<std::uint32_t>(time_100ns % 10'000'000 * 100)};
}

// Bytes of a DBNUMERIC's big-endian magnitude, by precision (the sign byte not counted).
constexpr std::array<std::uint8_t, 39> kMagnitudeBytes = {0,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  5,
                                                          6,  6,  7,  7,  8,  8,  8,  9,  9,  10, 10, 10, 11,
                                                          11, 12, 12, 13, 13, 13, 14, 14, 15, 15, 15, 16, 16};

// Repeated division of the big-endian magnitude by ten.
std::string magnitude_digits(std::vector<std::uint8_t> bytes) {
  std::string reversed;
  bool nonzero = true;
  // Each pass divides the whole number by ten and yields its last digit. For bytes 1 and 44, which
  // is 300, the passes give 0, 0 and 3, reversed at the end to "300". The first pass always runs,
  // so zero gives "0" and not an empty string.
  while (nonzero) {
    nonzero = false;
    unsigned remainder = 0;
    for (auto& b : bytes) {
      const unsigned cur = remainder * 256 + b;
      b = static_cast<std::uint8_t>(cur / 10);
      remainder = cur % 10;
      if (b != 0) nonzero = true;
    }
    reversed += static_cast<char>('0' + remainder);
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

SqlServerValue decimal_value(const unsigned char* data, std::int32_t length) {
  // The upper bound keeps the copy inside `n`; bytes that a shorter value does not supply stay
  // zero.
  if (length < 2 || static_cast<std::size_t>(length) > sizeof(DBNUMERIC)) return SqlNull{};
  DBNUMERIC n{};
  std::memcpy(&n, data, static_cast<std::size_t>(length));
  // Precision indexes the width table, so it must be 1 to 38. Precision 5, for example, takes 3
  // magnitude bytes, which follow the sign byte in array[0].
  if (n.precision == 0 || n.precision >= kMagnitudeBytes.size()) return SqlNull{};
  const std::size_t width = kMagnitudeBytes[n.precision];
  std::vector<std::uint8_t> magnitude(n.array + 1, n.array + 1 + width);
  std::string digits = magnitude_digits(std::move(magnitude));
  // Zero is never marked negative. The order of the fields matters: braces evaluate left to right,
  // so `digits` is compared before it is moved from.
  return SqlDecimal{.negative = n.array[0] == 1 && digits != "0", .digits = std::move(digits), .scale = n.scale};
}

SqlServerValue money_value(std::int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  // Negating as unsigned also works for the smallest int64, whose positive counterpart does not
  // fit in the signed type. An input of -12345 becomes digits "12345", negative, scale 4, meaning
  // -1.2345.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(ten_thousandths) : static_cast<std::uint64_t>(ten_thousandths);
  return SqlDecimal{.negative = negative, .digits = json::format_u64(magnitude), .scale = 4};
}

SqlServerValue datetime_value(const unsigned char* data, std::int32_t length) {
  if (length == 8) {
    const auto dt = load<DBDATETIME>(data);
    // Ticks of 1/300 second since midnight.
    const std::uint64_t ticks = static_cast<std::uint32_t>(dt.dttime);
    // Whole seconds are split off first, so rounding touches only the fraction: 400 ticks are 1
    // second plus 100 ticks, or 13,333,333 units of 100 ns.
    const std::uint64_t time_100ns = ticks / 300 * 10'000'000 + ticks % 300 * 10'000'000 / 300;
    return SqlDateTime{.kind = SqlDateTimeKind::datetime, .value = civil_from(dt.dtdays, time_100ns)};
  }
  if (length == 4) {
    const auto dt = load<DBDATETIME4>(data);
    // This short form counts whole minutes since midnight, so 90 becomes 01:30:00 and seconds are
    // always zero.
    return SqlDateTime{.kind = SqlDateTimeKind::smalldatetime,
                       .value = civil_from(dt.days, std::uint64_t{dt.minutes} * 60 * 10'000'000)};
  }
  return SqlNull{};
}

SqlServerValue integer_value(const unsigned char* data, std::int32_t length) {
  switch (length) {
    // The one-byte integer is unsigned, unlike the wider ones, matching tinyint's range of 0 to
    // 255.
    case 1: return load<std::uint8_t>(data);
    case 2: return load<std::int16_t>(data);
    case 4: return load<std::int32_t>(data);
    case 8: return load<std::int64_t>(data);
    default: return SqlNull{};
  }
}

SqlServerValue float_value(const unsigned char* data, std::int32_t length) {
  if (length == 4) return load<float>(data);
  if (length == 8) return load<double>(data);
  return SqlNull{};
}

std::string bytes_of(const unsigned char* data, std::int32_t length) {
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length < 0 ? 0 : length));
}

// Results of one batch as the three operations need them.
struct BatchOutcome {
  // Kept apart from rows.empty() because a result set with columns but no rows still counts as the
  // first one; a later set must not take its place.
  bool have_rows = false;
  std::vector<SqlServerRow> rows{};
  std::uint64_t affected = 0;
};

// False when db-lib failed; its handlers hold the reason.
bool read_rows(DBPROCESS* p, bool keep, std::vector<SqlServerRow>& rows) {
  const int ncols = dbnumcols(p);
  std::vector<std::string> names;
  if (keep) {
    for (int c = 1; c <= ncols; ++c) {
      const char* n = dbcolname(p, c);
      names.emplace_back(n == nullptr ? "" : n);
    }
  }
  // Rows are read to the end even when they are not wanted, because db-lib must finish one result
  // before dbresults can move to the next.
  for (;;) {
    const STATUS st = dbnextrow(p);
    if (st == NO_MORE_ROWS) return true;
    if (st == FAIL) return false;
    // Other positive statuses mark compute rows, which have a different column layout from the
    // names gathered above.
    if (st != REG_ROW || !keep) continue;
    SqlServerRow row;
    row.columns.reserve(static_cast<std::size_t>(ncols));
    for (int c = 1; c <= ncols; ++c) {
      // db-lib numbers columns from 1, the vector from 0. The bytes are copied into the value now,
      // since the next dbnextrow may reuse the buffer.
      row.columns.push_back(SqlServerColumn{
          .name = names[static_cast<std::size_t>(c - 1)],
          .value = sql_server_value_from_dblib(dbcoltype(p, c), dbdata(p, c), dbdatlen(p, c))});
    }
    rows.push_back(std::move(row));
  }
}

[[nodiscard]] Result<BatchOutcome> send_batch(SqlServerClient& client, std::string_view sql, bool keep_first_rows) {
  DBPROCESS* p = client.raw();
  if (p == nullptr || DBDEAD(p)) return fail("the connection to the server is closed");
  // The text is handed on as a C string, so a NUL would silently cut the batch short and run only
  // its first part.
  if (sql.find('\0') != std::string_view::npos) return fail("the SQL text contains a NUL character");
  Capture capture;
  Listening listening(capture);
  BatchOutcome out;
  const std::string text(sql);
  // dbsqlexec sends the text only if dbcmd accepted it.
  bool failed = dbcmd(p, text.c_str()) == FAIL || dbsqlexec(p) == FAIL;
  while (!failed) {
    const RETCODE rc = dbresults(p);
    if (rc == NO_MORE_RESULTS) break;
    if (rc == FAIL) {
      failed = true;
      break;
    }
    // Statements without columns, such as SET, are passed over, so the first real result set is
    // kept even when it is not the first result.
    const bool keep = keep_first_rows && !out.have_rows && dbnumcols(p) > 0;
    if (!read_rows(p, keep, out.rows)) {
      failed = true;
      break;
    }
    if (keep) out.have_rows = true;
    // Only results for which the server sent a count are added up, so with NOCOUNT ON the total
    // stays 0.
    if (dbiscount(p)) {
      const DBINT n = dbcount(p);
      if (n > 0) out.affected += static_cast<std::uint64_t>(n);
    }
  }
  // A captured error fails the batch even if every db-lib call succeeded, and the rows gathered so
  // far are then discarded.
  if (!failed && !capture.failed()) return out;
  // Leaves the session ready for the next batch (showplan's OFF after a failed statement).
  if (!DBDEAD(p)) (void)dbcancel(p);
  return fail(capture.text());
}

}  // namespace

// The source is left with null, so exactly one object closes the session; send_batch on the
// moved-from client reports a closed connection.
SqlServerClient::SqlServerClient(SqlServerClient&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)) {}

SqlServerClient& SqlServerClient::operator=(SqlServerClient&& other) noexcept {
  if (this != &other) {
    // The session held until now must be closed before its pointer is overwritten, or it would
    // leak.
    close();
    process_ = std::exchange(other.process_, nullptr);
  }
  return *this;
}

SqlServerClient::~SqlServerClient() { close(); }

void SqlServerClient::close() {
  if (process_ == nullptr) return;
  // Takes whatever dbclose reports, so that closing one client cannot put an error into a capture
  // that is active for another operation.
  Capture ignored;
  Listening listening(ignored);
  dbclose(process_);
  process_ = nullptr;
}

// A single dot is SQL Server's customary name for the local machine, which neither the resolver
// nor FreeTDS knows.
std::string sql_server_network_host(std::string_view host) {
  return host == "." ? std::string("localhost") : std::string(host);
}

Result<std::string> freetds_config_text(std::string_view host, std::uint16_t port, bool encrypt,
                                        bool trust_server_certificate) {
  // Comes before any text is built, because the host is pasted into a line-based file where a line
  // break could add settings of its own.
  if (!host_text_is_safe(host))
    return fail(where(host, port) + "the host name contains characters a host name cannot hold");
  std::string text = std::string("[") + kSection + "]\n";
  text += "\thost = " + sql_server_network_host(host) + "\n";
  text += "\tport = " + json::format_u64(port) + "\n";
  text += "\ttds version = 7.4\n";
  text += "\tclient charset = UTF-8\n";
  // Plans and long statement texts must come back whole.
  text += "\ttext size = 2147483647\n";
  text += encrypt ? "\tencryption = require\n" : "\tencryption = off\n";
  // With trust_server_certificate set, neither line is written and no certificate check is asked
  // for. Without encryption the trust setting has no effect.
  if (encrypt && !trust_server_certificate) {
    text += "\tca file = " + std::string(SQL_SERVER_SYSTEM_ROOTS) + "\n";
    text += "\tcheck certificate hostname = yes\n";
  }
  return text;
}

Result<SqlServerClient> connect_sql_server(const SqlServerConnectOptions& o) {
  const std::string config = TRY(freetds_config_text(o.host, o.port, o.encrypt, o.trust_server_certificate));
  // These three reach db-lib as C strings and would be cut at a NUL. The host needs no test here,
  // as freetds_config_text already refuses control characters.
  if (o.user.find('\0') != std::string::npos || o.password.find('\0') != std::string::npos ||
      o.database.find('\0') != std::string::npos)
    return fail("SQL Server login failed: the login name, password or database name contains a NUL character");
  // Probing first lets an unreachable server be reported with the resolver's or system's own
  // reason, before db-lib is involved.
  if (auto reached = probe_tcp(sql_server_network_host(o.host), o.port); !reached)
    return fail(where(o.host, o.port) + reached.error());
  TRY_CTX(ensure_dblib(), "SQL Server login failed");
  DBPROCESS* process = TRY_CTX(login(o, config), "SQL Server login failed");
  return SqlServerClient(process);
}

// Reads take no shared locks, and in a deadlock this session volunteers as the victim. NOCOUNT ON
// suppresses the counts that execute_sql_server adds up, so a caller who needs them must switch it
// off first, as apply_fix does.
std::string sql_server_session_sql(std::uint64_t lock_timeout_ms) {
  return "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED; SET LOCK_TIMEOUT " + json::format_u64(lock_timeout_ms) +
         "; SET DEADLOCK_PRIORITY LOW; SET NOCOUNT ON;";
}

Status run_sql_server_batch(SqlServerClient& client, std::string_view sql) {
  TRY(send_batch(client, sql, false));
  return {};
}

// Returns the first result set that has columns; later ones are read and dropped, though an error
// in them still fails the call.
Result<std::vector<SqlServerRow>> query_sql_server(SqlServerClient& client, std::string_view sql) {
  BatchOutcome out = TRY(send_batch(client, sql, true));
  return std::move(out.rows);
}

// The total covers all statements in the batch: an UPDATE of 3 rows followed by a DELETE of 2
// gives 5.
Result<std::uint64_t> execute_sql_server(SqlServerClient& client, std::string_view sql) {
  const BatchOutcome out = TRY(send_batch(client, sql, false));
  return out.affected;
}

SqlServerValue sql_server_value_from_dblib(int type, const unsigned char* data, std::int32_t length) {
  // Null data is a database NULL, whereas a valid pointer with length 0 goes on and gives, for
  // text types, an empty string.
  if (data == nullptr || length < 0) return SqlNull{};
  switch (type) {
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNTEXT:
    case SYBNVARCHAR:
    case kTypeBigVarChar:
    case kTypeBigChar:
    case kTypeNVarChar:
    case kTypeNChar: return SqlChars{.text = bytes_of(data, length)};
    case kTypeXml: return SqlXml{.text = bytes_of(data, length)};
    case SYBBIT:
    case SYBBITN: return length >= 1 ? SqlServerValue(data[0] != 0) : SqlServerValue(SqlNull{});
    // The fixed-size types accept only their own width, while SYBINTN below covers several and
    // lets the length choose.
    case SYBINT1: return length == 1 ? integer_value(data, 1) : SqlNull{};
    case SYBINT2: return length == 2 ? integer_value(data, 2) : SqlNull{};
    case SYBINT4: return length == 4 ? integer_value(data, 4) : SqlNull{};
    case SYBINT8: return length == 8 ? integer_value(data, 8) : SqlNull{};
    case SYBINTN: return integer_value(data, length);
    case SYBREAL: return length == 4 ? float_value(data, 4) : SqlNull{};
    case SYBFLT8: return length == 8 ? float_value(data, 8) : SqlNull{};
    case SYBFLTN: return float_value(data, length);
    case SYBDECIMAL:
    case SYBNUMERIC: return decimal_value(data, length);
    case SYBMONEY:
    case SYBMONEY4:
    case SYBMONEYN:
      if (length == 8) {
        const auto m = load<DBMONEY>(data);
        // The high half is signed and the low half is not. Joining them as unsigned avoids
        // shifting a negative number; high 1 and low 0 give 4,294,967,296, or 429496.7296.
        return money_value(static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.mnyhigh)) << 32) | m.mnylow));
      }
      if (length == 4) return money_value(load<DBMONEY4>(data).mny4);
      return SqlNull{};
    case SYBDATETIME:
    case SYBDATETIME4:
    case SYBDATETIMN: return datetime_value(data, length);
    case SYBMSDATETIME2:
    case SYBMSDATETIMEOFFSET:
    case SYBMSDATE:
    case SYBMSTIME: {
      // db-lib delivers these four types in one shared structure, so a shorter buffer cannot be
      // read as such.
      if (static_cast<std::size_t>(length) < sizeof(DBDATETIMEALL)) return SqlNull{};
      const auto all = load<DBDATETIMEALL>(data);
      const SqlCivilTime at = civil_from(all.date, all.time);
      if (type == SYBMSDATE) return SqlDate{.year = at.year, .month = at.month, .day = at.day};
      if (type == SYBMSTIME)
        return SqlTimeOfDay{.hour = at.hour, .minute = at.minute, .second = at.second, .nanos = at.nanos};
      if (type == SYBMSDATETIME2) return SqlDateTime{.kind = SqlDateTimeKind::datetime2, .value = at};
      // db-lib holds the instant in UTC beside the offset; the neutral value is the local time.
      const std::int64_t minutes = all.offset;
      const std::int64_t local_100ns =
          static_cast<std::int64_t>(all.time) + minutes * 60 * 10'000'000;
      constexpr std::int64_t kDay = 86'400LL * 10'000'000;
      // Adding the offset can cross midnight. 23:30 UTC at +60 minutes is 24:30, so day_shift is 1
      // and the rest is 00:30.
      std::int64_t day_shift = local_100ns / kDay;
      std::int64_t rest = local_100ns % kDay;
      // Division rounds toward zero, so 00:30 UTC at -60 minutes gives shift 0 and a rest of minus
      // 30 minutes. Borrowing a day makes that 23:30 on the day before.
      if (rest < 0) {
        rest += kDay;
        day_shift -= 1;
      }
      return SqlDateTimeOffset{.local = civil_from(all.date + day_shift, static_cast<std::uint64_t>(rest)),
                               .offset_minutes = static_cast<int>(minutes)};
    }
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE: return SqlBinary{.bytes = bytes_of(data, length)};
    case kTypeUniqueIdentifier:
      return length == 16 ? SqlServerValue(SqlGuid{.bytes = bytes_of(data, length)}) : SqlServerValue(SqlNull{});
    // An unlisted type reads the same as a database NULL, so a query that returns a new column
    // type needs a case here first.
    default: return SqlNull{};
  }
}

}  // namespace td
