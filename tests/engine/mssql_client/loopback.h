#pragma once
// A TCP listener on 127.0.0.1 that records what each connection sends until the peer closes (or
// a packet has arrived, when asked to hang up after it), so tests see how many connections were
// made and what the client wrote.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"

namespace td::testing {

class Loopback {
 public:
  // hang_up_after_packet: close a connection as soon as it has sent anything.
  explicit Loopback(bool hang_up_after_packet) : hang_up_(hang_up_after_packet) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;
  ~Loopback() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // What each finished connection sent, in accept order.
  [[nodiscard]] std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  bool wait_readable(int fd) const { return testing::wait_readable(fd, stop_); }

  void serve() {
    while (wait_readable(fd_)) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string bytes;
      while (wait_readable(c)) {
        char buf[4096];
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (hang_up_) break;
      }
      ::close(c);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(bytes));
    }
  }

  bool hang_up_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

}  // namespace td::testing
