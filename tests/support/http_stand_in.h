#pragma once
// A stand-in HTTP server on 127.0.0.1 for tests of code that talks to outside services. Each
// request takes the next scripted reply; the server records what it received.
//
//   HttpStandIn server;
//   server.script({StandInReply::json(200, R"({"ok":true})")});
//   ... point the code under test at server.base_url() ...
//   EXPECT_EQ(server.received().at(0).path, "/v1/messages");

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace td::testing {

struct StandInReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string content_type = "application/json";
  // Written one after another; the body is their concatenation.
  std::vector<std::string> body_parts{};
  // Before anything of the reply is written.
  std::chrono::milliseconds delay_before_status{0};
  // Before every part but the first.
  std::chrono::milliseconds delay_between_parts{0};
  // Chunked transfer encoding instead of a Content-Length of the whole body.
  bool chunked = false;
  // The connection is closed once this many parts are written, short of the announced body.
  std::optional<std::size_t> close_after_parts{};

  static StandInReply json(int status, std::string body) {
    return StandInReply{.status = status, .body_parts = {std::move(body)}};
  }
};

struct ReceivedRequest {
  std::string method{};
  std::string path{};
  // As the server's parser holds them: names compared without case, in name order.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

// PEM files of the certificate the stand-in presents, for https.
struct StandInTls {
  std::string cert_file{};
  std::string key_file{};
};

class HttpStandIn {
 public:
  explicit HttpStandIn(std::optional<StandInTls> tls = std::nullopt);
  ~HttpStandIn();
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;

  // Replaces the script. A request beyond its end is answered 500 "no reply scripted".
  void script(std::vector<StandInReply> replies);
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::vector<ReceivedRequest> received() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string scheme_;
};

}  // namespace td::testing
