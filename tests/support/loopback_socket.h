#pragma once
// TCP sockets on 127.0.0.1 for the tests' stand-in servers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace td::testing {

// A TCP socket bound to a port of 127.0.0.1 that the system chose, stored in `port`.
inline int bind_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

inline int listen_on_loopback(std::uint16_t& port, int backlog = 8) {
  const int fd = bind_loopback(port);
  (void)::listen(fd, backlog);
  return fd;
}

// A port nothing listens on: bound once to learn a free number, then released.
inline std::uint16_t closed_port() {
  std::uint16_t port = 0;
  ::close(bind_loopback(port));
  return port;
}

// Waits until `fd` can be read, looking at `stop` every 20 ms so a server thread can be ended;
// false once it is set.
inline bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 20) > 0) return true;
  }
  return false;
}

}  // namespace td::testing
