/*
 * Opens a TCP socket on the loopback address, waits for one browser request, turns its query into
 * parameters and answers with a fixed page. Control runs from bind_loopback_listener through
 * listener_port, which tells the caller the port, to wait_for_redirect, which takes ownership of
 * the listener. SocketFd closes the descriptors on each early return, so the error paths need no
 * cleanup of their own.
 */
#include "loopback/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "json/utf8.h"
#include "platform/files.h"

namespace td {
namespace {

constexpr std::string_view PAGE_STYLE =
    "<style>body{font:16px system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;color:#0f172a;"
    "background:#f8fafc}\n"
    "main{text-align:center}h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#64748b}</style>\n";

const std::string kSuccessPage = std::string("<!doctype html><meta charset=\"utf-8\"><title>Signed in</title>\n") +
                                 std::string(PAGE_STYLE) +
                                 "<main><h1>Signed in to Quarl Tunedesk</h1><p>You can close this tab and go back to "
                                 "the app.</p></main>";
const std::string kFailurePage =
    std::string("<!doctype html><meta charset=\"utf-8\"><title>Sign-in failed</title>\n") + std::string(PAGE_STYLE) +
    "<main><h1>Sign-in did not complete</h1><p>Close this tab and try again from the app.</p></main>";

// Reads errno, so call it straight after the failed call, before anything else can overwrite the
// value.
std::string last_os_error() { return platform::os_error_text(errno); }

bool set_blocking(int fd, bool blocking) {
  // The present flags are read first so that changing O_NONBLOCK leaves the others as they were.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, wanted) == 0;
}

// The text of the first read, up to the first line feed (and a carriage return before it).
std::string read_request_line(int fd) {
  std::string buffer(REDIRECT_READ_BUFFER, '\0');
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  // A closed peer (0) and an error or timeout (-1) both leave an empty text, which later parses to
  // no parameters and so leads to the failure page.
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!json::detail::is_utf8(buffer)) return {};
  std::string_view text = buffer;
  if (const std::size_t lf = text.find('\n'); lf != std::string_view::npos) {
    text = text.substr(0, lf);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  return std::string(text);
}

// send() may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that could end the process. Errors are dropped: the parameters
// are already read, and only the page is lost.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

SocketFd& SocketFd::operator=(SocketFd&& other) noexcept {
  // On self-assignment reset() would close the very descriptor that is to be kept.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void SocketFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the object empty, so a second reset() cannot close a number the system has since given
  // to another file.
  fd_ = -1;
}

// The views point into strings that live as long as the program, so callers may keep them.
std::string_view redirect_success_page() { return kSuccessPage; }
std::string_view redirect_failure_page() { return kFailurePage; }

std::string redirect_answer(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

Result<SocketFd> bind_loopback_listener() {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(last_os_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(last_os_error());
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(last_os_error());
  return fd;
}

Result<std::uint16_t> listener_port(const SocketFd& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(last_os_error());
  // The port is stored in network byte order: the bytes 0x1F 0x90 become 8080.
  return ntohs(address.sin_port);
}

Result<CallbackParams> wait_for_redirect(SocketFd listener, std::string_view redirect_uri, const RedirectLimits& limits) {
  // accept must return at once when nobody is connecting, or the loop below would never get to
  // check the deadline.
  if (!set_blocking(listener.get(), false)) return fail("configure listener: " + last_os_error());
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;

  SocketFd connection;
  while (true) {
    connection = SocketFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("sign-in listener failed: " + last_os_error());
    // Checked only after an accept found nothing, so a connection already queued is still taken at
    // the deadline, and even a zero wait makes one attempt. The wait can overrun by about one poll
    // interval.
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(SIGN_IN_TIMED_OUT));
    std::this_thread::sleep_for(limits.poll);
  }

  // Without these the read could hang on a client that sends nothing; a failure only costs that.
  (void)set_blocking(connection.get(), true);
  // tv_usec has to stay below one million, so 1500 ms is split into 1 s and 500000 µs. A zero
  // timeout would mean no limit at all to SO_RCVTIMEO.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limits.read_timeout).count();
  const timeval timeout{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                        .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  (void)::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  CallbackParams params = parse_callback_query(read_request_line(connection.get()));
  params.insert_or_assign("redirect_uri", std::string(redirect_uri));
  write_all(connection.get(), redirect_answer(params.contains("code") ? kSuccessPage : kFailurePage));
  return params;
}

}  // namespace td
