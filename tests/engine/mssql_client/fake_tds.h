/*
 * Small builder functions append protocol fields to byte strings, and FakeTds plays those strings
 * back over a real socket. A test registers its replies, calls start() and connects; one
 * background thread then takes connections one after another and answers message by message. That
 * thread reads the script and the refusal text without a lock, so both must be complete before
 * start(). Logins and batches are stored under a mutex before their reply goes out, so a test can
 * read them as soon as the client call has returned.
 */
#pragma once
// A stand-in SQL Server on 127.0.0.1 speaking just enough TDS 7.4 for the client's paths: it
// answers the pre-login without TLS, accepts or refuses the login, and answers each SQL batch with
// the token stream scripted for its text (a bare DONE for any other text). It records the login
// and every batch it received, and whether the client closed the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace td::testing {

// --- token stream builders ---

inline void put_u8(std::string& out, unsigned v) { out += static_cast<char>(v & 0xff); }
inline void put_u16(std::string& out, unsigned v) {
  put_u8(out, v);
  put_u8(out, v >> 8);
}
inline void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xffff);
  put_u16(out, v >> 16);
}
inline void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}
// Writes the low bytes of v, lowest first, for fields of odd width such as 3 or 5 bytes. Keep
// bytes at 8 or less, since a 64-bit value cannot be shifted further.
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) put_u8(out, static_cast<unsigned>(v >> (8 * i)));
}

// ASCII only, which is all the tests send.
inline std::string ucs2(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
inline std::string from_ucs2(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) out += bytes[i];
  return out;
}
// The one-byte prefix counts characters, not bytes: "abc" gives 3 and then six bytes. It holds at
// most 255.
inline void put_b_varchar(std::string& out, std::string_view ascii) {
  put_u8(out, static_cast<unsigned>(ascii.size()));
  out += ucs2(ascii);
}
inline void put_us_varchar(std::string& out, std::string_view ascii) {
  put_u16(out, static_cast<unsigned>(ascii.size()));
  out += ucs2(ascii);
}

constexpr unsigned kDoneMore = 0x01;
constexpr unsigned kDoneError = 0x02;
constexpr unsigned kDoneCount = 0x10;
constexpr unsigned kDoneAttention = 0x20;

// The row count is written in either case; kDoneCount in the status is what tells the client to
// use it.
inline std::string done(unsigned status, std::uint64_t rows = 0) {
  std::string t;
  put_u8(t, 0xfd);
  put_u16(t, status);
  put_u16(t, 0xc1);
  put_u64(t, rows);
  return t;
}

// The body is built first because its byte length goes in front of it. The stream still needs a
// done(kDoneError) after this token.
inline std::string error_token(std::int32_t number, unsigned severity, std::string_view text) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(number));
  put_u8(body, 1);
  put_u8(body, severity);
  put_us_varchar(body, text);
  put_b_varchar(body, "FAKE");
  put_b_varchar(body, "");
  put_u32(body, 1);
  std::string t;
  put_u8(t, 0xaa);
  put_u16(t, static_cast<unsigned>(body.size()));
  return t + body;
}

// One column of a result set: its TYPE_INFO and how each value is written.
struct Column {
  std::string name{};
  std::string type_info{};
};

inline Column int_column(std::string name, int bytes) {
  std::string ti;
  put_u8(ti, 0x26);
  put_u8(ti, static_cast<unsigned>(bytes));
  return {std::move(name), ti};
}
inline Column nvarchar_column(std::string name) {
  std::string ti;
  put_u8(ti, 0xe7);
  put_u16(ti, 8000);
  ti += std::string("\x09\x04\xd0\x00\x34", 5);  // Latin1_General_CI_AS
  return {std::move(name), ti};
}
inline Column decimal_column(std::string name, unsigned precision, unsigned scale) {
  std::string ti;
  put_u8(ti, 0x6a);
  put_u8(ti, 17);
  put_u8(ti, precision);
  put_u8(ti, scale);
  return {std::move(name), ti};
}
// datetime2_value() writes 100 ns units in 5 bytes, so a column filled by it needs scale 7.
inline Column datetime2_column(std::string name, unsigned scale) {
  std::string ti;
  put_u8(ti, 0x2a);
  put_u8(ti, scale);
  return {std::move(name), ti};
}
inline Column datetimeoffset_column(std::string name, unsigned scale) {
  std::string ti;
  put_u8(ti, 0x2b);
  put_u8(ti, scale);
  return {std::move(name), ti};
}

// The cast keeps the two's complement bits, so -3 in 4 bytes becomes fd ff ff ff after the length
// byte 4.
inline std::string int_value(std::int64_t v, int bytes) {
  std::string out;
  put_u8(out, static_cast<unsigned>(bytes));
  put_le(out, static_cast<std::uint64_t>(v), bytes);
  return out;
}
// A length byte of zero with no data after it is NULL.
inline std::string null_int() { return std::string(1, '\0'); }
// This prefix counts bytes, unlike put_us_varchar(): the 10 characters of "dbo.Orders" give 20.
inline std::string nvarchar_value(std::string_view ascii) {
  std::string out;
  put_u16(out, static_cast<unsigned>(ascii.size() * 2));
  out += ucs2(ascii);
  return out;
}
inline std::string null_nvarchar() { return std::string("\xff\xff", 2); }
// TDS writes the sign as 1 for positive and the magnitude little-endian.
inline std::string decimal_value(bool negative, std::uint64_t magnitude) {
  std::string out;
  // One sign byte plus eight magnitude bytes. The magnitude is unscaled: 1234567 in a column of
  // scale 2 reads as 12345.67.
  put_u8(out, 9);
  put_u8(out, negative ? 0 : 1);
  put_u64(out, magnitude);
  return out;
}
// Scale 7: time in 100 ns units in 5 bytes, then days since 0001-01-01 in 3 bytes.
inline std::string datetime2_value(std::uint64_t time_100ns, std::uint32_t days) {
  std::string out;
  put_u8(out, 8);
  put_le(out, time_100ns, 5);
  put_le(out, days, 3);
  return out;
}
// Time and days are in UTC, and the offset in minutes is sent beside them. Masking keeps a
// negative offset in two's complement: -300 becomes 0xfed4.
inline std::string datetimeoffset_value(std::uint64_t utc_time_100ns, std::uint32_t utc_days, int offset) {
  std::string out;
  put_u8(out, 10);
  put_le(out, utc_time_100ns, 5);
  put_le(out, utc_days, 3);
  put_u16(out, static_cast<unsigned>(offset & 0xffff));
  return out;
}

// Each cell must already be encoded for its column and carry its own length, as nothing here
// checks or separates them. The caller appends the closing done().
inline std::string result_set(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows) {
  std::string t;
  put_u8(t, 0x81);
  put_u16(t, static_cast<unsigned>(columns.size()));
  for (const auto& c : columns) {
    put_u32(t, 0);
    put_u16(t, 0x0001);
    t += c.type_info;
    put_b_varchar(t, c.name);
  }
  for (const auto& row : rows) {
    put_u8(t, 0xd1);
    for (const auto& v : row) t += v;
  }
  return t;
}

struct LoginSeen {
  std::string user{};
  std::string password{};
  std::string app_name{};
  std::string database{};
};

class FakeTds {
 public:
  // Listening starts in the body, after the member initialisers, so port() is valid before
  // start().
  FakeTds() { fd_ = listen_on_loopback(port_); }
  FakeTds(const FakeTds&) = delete;
  FakeTds& operator=(const FakeTds&) = delete;
  // The flag is set first so that the waits in serve() give up, and the socket is closed only
  // after the join, when the thread no longer uses it. The thread is not joinable if start() was
  // not called.
  ~FakeTds() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  // Script before start().
  FakeTds& on(std::string sql, std::string tokens) {
    // The key is compared with the whole batch text, so one differing space misses it. Scripting
    // the same text again replaces the reply.
    script_[std::move(sql)] = std::move(tokens);
    return *this;
  }
  // The login is refused with this server message.
  FakeTds& refuse_login(std::string message) {
    refusal_ = std::move(message);
    return *this;
  }
  // Call it once: assigning to a std::thread that is still running terminates the process.
  void start() {
    thread_ = std::thread([this] { serve(); });
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<std::string> batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  [[nodiscard]] std::optional<LoginSeen> login() {
    std::lock_guard lock(mutex_);
    return login_;
  }
  // Whether the client closed the logged-in stream; waits up to two seconds for it.
  [[nodiscard]] bool client_closed() {
    // 200 waits of 10 ms make the two seconds. The flag is not reset, so it stays true after the
    // first logged-in stream has ended.
    for (int i = 0; i < 200 && !closed_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return closed_;
  }

 private:
  bool wait_readable(int fd) const { return testing::wait_readable(fd, stop_); }

  // One message (packets up to end-of-message): its type and payload; none at end of stream.
  std::optional<std::pair<int, std::string>> read_message(int c) {
    std::string payload;
    for (;;) {
      char header[8];
      if (!read_exact(c, header, 8)) return std::nullopt;
      // The length is high byte first, unlike the payload fields, and includes the 8 header bytes:
      // 00 2f is 47, which leaves 39 bytes of payload.
      const std::size_t length =
          (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
      // A smaller value would wrap around in the unsigned subtraction below.
      if (length < 8) return std::nullopt;
      std::string part(length - 8, '\0');
      if (!read_exact(c, part.data(), part.size())) return std::nullopt;
      payload += part;
      if ((header[1] & 0x01) != 0) return std::make_pair(static_cast<unsigned char>(header[0]) + 0, payload);
    }
  }

  // A read may return part of a packet, so it repeats until n bytes are there. End of stream, an
  // error and the stop flag all give false.
  bool read_exact(int c, char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (!wait_readable(c)) return false;
      const ssize_t r = ::read(c, out + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  static void send_reply(int c, const std::string& payload) {
    std::string packet;
    put_u8(packet, 0x04);
    put_u8(packet, 0x01);
    const std::size_t length = payload.size() + 8;
    put_u8(packet, static_cast<unsigned>(length >> 8));
    put_u8(packet, static_cast<unsigned>(length));
    put_u32(packet, 1);
    packet += payload;
    (void)::send(c, packet.data(), packet.size(), MSG_NOSIGNAL);
  }

  // Two option entries of 5 bytes and the terminator take 11 bytes, so the version data starts at
  // 11 and the encryption byte at 11 + 6 = 17.
  static std::string prelogin_reply() {
    std::string p;
    put_u8(p, 0x00);  // VERSION at 11, 6 bytes
    p += std::string("\x00\x0b\x00\x06", 4);
    put_u8(p, 0x01);  // ENCRYPTION at 17, 1 byte
    p += std::string("\x00\x11\x00\x01", 4);
    put_u8(p, 0xff);
    p += std::string("\x10\x00\x07\xd0\x00\x00", 6);
    put_u8(p, 0x02);  // ENCRYPT_NOT_SUP
    return p;
  }

  // Reads the offset and character count stored at position at, both low byte first, then that
  // text. A range outside the message gives an empty string.
  static std::string field(const std::string& login7, std::size_t at, bool password = false) {
    if (login7.size() < at + 4) return {};
    const std::size_t offset = static_cast<unsigned char>(login7[at]) | (static_cast<unsigned char>(login7[at + 1]) << 8);
    const std::size_t chars =
        static_cast<unsigned char>(login7[at + 2]) | (static_cast<unsigned char>(login7[at + 3]) << 8);
    if (login7.size() < offset + chars * 2) return {};
    std::string bytes = login7.substr(offset, chars * 2);
    // The client swaps the two halves of each byte and then applies the XOR, so this undoes the
    // XOR first: 's' (0x73) arrives as 0x92, turns into 0x37 and is swapped back to 0x73.
    if (password) {
      for (char& b : bytes) {
        auto v = static_cast<unsigned char>(b) ^ 0xa5u;
        b = static_cast<char>(((v << 4) | (v >> 4)) & 0xff);
      }
    }
    return from_ucs2(bytes);
  }

  std::string login_reply() {
    if (refusal_) return error_token(18456, 14, *refusal_) + done(kDoneError);
    std::string body;
    put_u8(body, 1);
    body += std::string("\x74\x00\x00\x04", 4);
    put_b_varchar(body, "Microsoft SQL Server");
    body += std::string("\x10\x00\x07\xd0", 4);
    std::string t;
    put_u8(t, 0xad);
    put_u16(t, static_cast<unsigned>(body.size()));
    return t + body + done(0);
  }

  void serve() {
    while (wait_readable(fd_)) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      bool logged_in = false;
      while (auto message = read_message(c)) {
        const auto& [type, payload] = *message;
        if (type == 0x12) {
          send_reply(c, prelogin_reply());
        } else if (type == 0x10) {
          {
            std::lock_guard lock(mutex_);
            login_ = LoginSeen{.user = field(payload, 40),
                               .password = field(payload, 44, true),
                               .app_name = field(payload, 48),
                               .database = field(payload, 68)};
          }
          send_reply(c, login_reply());
          // A refused connection does not count for client_closed().
          logged_in = !refusal_;
        } else if (type == 0x01) {
          // The SQL text follows a header block that starts with its own total length. Reading the
          // lowest byte is enough for a block under 256 bytes.
          const std::size_t headers = payload.size() >= 4 ? static_cast<unsigned char>(payload[0]) : 0;
          const std::string sql = from_ucs2(std::string_view(payload).substr(headers));
          {
            std::lock_guard lock(mutex_);
            batches_.push_back(sql);
          }
          auto it = script_.find(sql);
          send_reply(c, it == script_.end() ? done(0) : it->second);
        } else if (type == 0x06) {
          // A cancel request has to be acknowledged with the attention bit, or the client would
          // keep waiting for it.
          send_reply(c, done(kDoneAttention));
        }
      }
      ::close(c);
      if (logged_in) closed_ = true;
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
  std::map<std::string, std::string> script_;
  std::optional<std::string> refusal_;
  // Guards batches_ and login_.
  std::mutex mutex_;
  std::vector<std::string> batches_;
  std::optional<LoginSeen> login_;
};

}  // namespace td::testing
