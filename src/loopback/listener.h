#pragma once
// The one-shot listener that receives the browser's sign-in redirect on 127.0.0.1. It is not a web
// server: the first connection ends the wait whatever it carries, one read of its request line, one
// answer page, and everything is closed. Both sockets are close-on-exec, so a browser started
// meanwhile never holds the port open.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.h"
#include "loopback/query.h"

namespace td {

// Owns a socket descriptor; closes it when it goes.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(SocketFd&& other) noexcept : fd_(other.release()) {}
  SocketFd& operator=(SocketFd&& other) noexcept;
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct RedirectLimits {
  // From the start of the wait, on the monotonic clock.
  std::chrono::milliseconds wait{std::chrono::minutes(5)};
  // Between accept attempts; the thread sleeps meanwhile rather than blocking inside accept.
  std::chrono::milliseconds poll{100};
  // For the one read of the accepted connection.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};
};

inline constexpr std::size_t REDIRECT_READ_BUFFER = 8192;

// A listening TCP socket on 127.0.0.1, on a port the system chooses. The error is the system's
// text with " (os error N)".
[[nodiscard]] Result<SocketFd> bind_loopback_listener();

// The port the listener was given.
[[nodiscard]] Result<std::uint16_t> listener_port(const SocketFd& listener);

// Waits for the first connection, reads its request line, answers it with the success page when
// the query has a "code" and the failure page otherwise, and closes both sockets. The parameters
// always carry "redirect_uri" = `redirect_uri`, whatever the query said. Failures:
// "configure listener: {e}", "Sign-in timed out after five minutes.", "sign-in listener failed: {e}".
[[nodiscard]] Result<CallbackParams> wait_for_redirect(SocketFd listener, std::string_view redirect_uri,
                                                       const RedirectLimits& limits = {});

inline constexpr std::string_view SIGN_IN_TIMED_OUT = "Sign-in timed out after five minutes.";

// The pages as the browser tab shows them.
[[nodiscard]] std::string_view redirect_success_page();
[[nodiscard]] std::string_view redirect_failure_page();

// The whole answer: status line, headers with the page's Content-Length, and the page.
[[nodiscard]] std::string redirect_answer(std::string_view page);

}  // namespace td
