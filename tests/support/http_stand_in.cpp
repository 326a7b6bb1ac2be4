/*
 * Runs an httplib server on its own thread and answers each request from a script. One handler
 * serves all the registered methods: it records the request, takes the next reply, waits if told
 * to, then sets the body at once or lets httplib pull it part by part. The test thread and the
 * server's threads share the script, its position and the recorded requests under one mutex.
 * Destruction wakes waiting replies before it stops and joins the loop.
 */
#include "support/http_stand_in.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace td::testing {

struct HttpStandIn::State {
  std::unique_ptr<httplib::Server> owned{};
  httplib::Server& server;
  // `server` refers into `owned`, so `owned` must stay declared first: members are initialised in
  // declaration order.
  explicit State(std::unique_ptr<httplib::Server> s) : owned(std::move(s)), server(*owned) {}
  std::thread thread{};
  int port = 0;
  mutable std::mutex mutex{};
  std::condition_variable wake{};
  bool stopping = false;
  std::vector<StandInReply> script{};
  std::size_t next = 0;
  std::vector<ReceivedRequest> received{};

  // A delay that the destructor cuts short, so a stalled reply never holds up the test's end.
  void pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex);
    // The wait releases the mutex, so other requests are still recorded meanwhile. The predicate
    // also covers a stop that came before the wait began.
    wake.wait_for(lock, delay, [&] { return stopping; });
  }

  StandInReply take(const httplib::Request& req) {
    ReceivedRequest got{.method = req.method, .path = req.path, .body = req.body};
    for (const auto& [name, value] : req.headers) {
      // The parser adds the peer's and its own address as pseudo-headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      got.headers.emplace_back(name, value);
    }
    // Recording and choosing happen under one lock, so concurrent requests get replies in the
    // order they are recorded.
    std::lock_guard lock(mutex);
    received.push_back(std::move(got));
    if (next < script.size()) return script[next++];
    return StandInReply{.status = 500, .content_type = "text/plain", .body_parts = {"no reply scripted"}};
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const StandInReply reply = take(req);
    pause(reply.delay_before_status);
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);

    std::size_t total = 0;
    for (const auto& part : reply.body_parts) total += part.size();
    const bool simple = !reply.chunked && !reply.close_after_parts && reply.body_parts.size() <= 1 &&
                        reply.delay_between_parts.count() == 0;
    if (simple) {
      if (!reply.body_parts.empty()) res.set_content(reply.body_parts.front(), reply.content_type);
      return;
    }
    // The handler returns before httplib asks for the body, and the provider may be copied, so the
    // count of written parts lives on the heap and the reply is captured by value.
    auto sent = std::make_shared<std::size_t>(0);
    auto write_next = [this, reply, sent](httplib::DataSink& sink) {
      // Returning false abandons the body. Parts "ab" and "cd" with a limit of 1 announce 4 bytes
      // but send 2.
      if (reply.close_after_parts && *sent >= *reply.close_after_parts) return false;
      if (*sent == reply.body_parts.size()) {
        // A chunked body has no announced length, so done() has to write its end marker.
        if (reply.chunked) sink.done();
        return true;
      }
      if (*sent > 0) pause(reply.delay_between_parts);
      const std::string& part = reply.body_parts[(*sent)++];
      return sink.write(part.data(), part.size());
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(reply.content_type,
                                       [write_next](std::size_t, httplib::DataSink& sink) { return write_next(sink); });
    } else {
      res.set_content_provider(total, reply.content_type,
                               [write_next](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return write_next(sink);
                               });
    }
  }
};

namespace {

std::unique_ptr<httplib::Server> make_server(const std::optional<StandInTls>& tls) {
  if (tls) return std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  return std::make_unique<httplib::Server>();
}

}  // namespace

HttpStandIn::HttpStandIn(std::optional<StandInTls> tls)
    : state_(std::make_unique<State>(make_server(tls))), scheme_(tls ? "https" : "http") {
  State& s = *state_;
  // The handler keeps a reference to the State, which the destructor frees only after joining the
  // loop.
  const auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server.Get(".*", handler);
  s.server.Post(".*", handler);
  s.server.Put(".*", handler);
  s.server.Patch(".*", handler);
  s.server.Delete(".*", handler);
  s.server.Options(".*", handler);
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) return;  // every request then fails to connect, which the test reports
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() does nothing until the loop runs, so the destructor must not come before it.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpStandIn::~HttpStandIn() {
  {
    // Setting the flag under the mutex keeps a reply about to wait from missing the wake-up.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  // After a failed bind there is no thread to join.
  if (state_->thread.joinable()) state_->thread.join();
}

void HttpStandIn::script(std::vector<StandInReply> replies) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(replies);
  // The new script starts at its first reply; requests already recorded are kept.
  state_->next = 0;
}

std::string HttpStandIn::base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(state_->port); }

std::uint16_t HttpStandIn::port() const { return static_cast<std::uint16_t>(state_->port); }

std::vector<ReceivedRequest> HttpStandIn::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

}  // namespace td::testing
