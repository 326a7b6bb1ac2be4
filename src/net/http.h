#pragma once
// The one HTTP client of the program, on libcurl. Everything that leaves this computer goes through
// it: https with the peer's certificate checked against the system's root store (plain http is
// accepted for loopback stand-ins and developer addresses), redirects reported and never followed,
// no header of its own beyond what HTTP itself needs (no User-Agent, no Accept, no Expect).
//
// A failure before the final status line arrives is the error of send(); once a status has
// arrived, a failure while the rest of the reply is read is kept in Response::body_error, because
// callers report those two cases differently.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace td::net {

struct Header {
  std::string name{};
  std::string value{};
  bool operator==(const Header&) const = default;
};

struct ClientOptions {
  // Connecting, sending and reading the whole reply count against it; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Only the connection (name look-up, TCP, TLS); zero leaves curl's own limit of 300 seconds.
  std::chrono::milliseconds connect_timeout{0};
};

// The status line and headers of the final reply, as far as they have arrived.
struct ResponseHead {
  int status = 0;
  std::vector<Header> headers{};  // in the order received, names as the server wrote them
};

// Receives the body piece by piece instead of collecting it (a download writing to a file, with
// progress). An error stops the transfer and becomes the response's body_error.
using ChunkSink = std::function<Status(const ResponseHead& head, std::string_view chunk)>;

struct Request {
  std::string method = "GET";
  std::string url{};
  std::vector<Header> headers{};
  // Sent as is; a POST or PUT always sends one, empty or not.
  std::string body{};
  ChunkSink on_chunk{};
};

struct Response {
  int status = 0;
  std::vector<Header> headers{};
  // The raw bytes; empty when on_chunk took them.
  std::string body{};
  // Why the body could not be read to its end (time-out, connection closed early, a refused chunk).
  std::optional<std::string> body_error{};
};

// One configured client; a client serves one request at a time and is dropped after use.
struct Client {
  std::shared_ptr<void> handle{};
  ClientOptions options{};
};

// Fails only when libcurl cannot start, with its own text.
[[nodiscard]] Result<Client> build_client(ClientOptions options);

// Refused before anything is sent: a method or header name that is not an HTTP token, a header
// value holding CR, LF or NUL (the message names the header, never its value).
[[nodiscard]] Result<Response> send(Client& client, const Request& request);

// The first value of `name` (ASCII case-insensitive), or none.
[[nodiscard]] std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

// The registered reason phrase of a status code, or none.
[[nodiscard]] std::optional<std::string_view> reason_phrase(int status);

// "404 Not Found"; "529 <unknown status code>" for a code without a registered phrase.
[[nodiscard]] std::string status_text(int status);

// The bytes as UTF-8 text, every ill-formed sequence replaced by U+FFFD (one per maximal
// ill-formed subpart, as the Unicode standard recommends).
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace td::net
