// The one-shot redirect listener, driven by a raw TCP client.
#include "loopback/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

using namespace std::chrono_literals;
using testing::HasError;

// The page is compared byte for byte with what the client receives, so its text, the line break
// between the parts and the length in kSuccessAnswer have to change together.
constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Signed in</title>\n"
    "<style>body{font:16px system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;color:#0f172a;"
    "background:#f8fafc}\n"
    "main{text-align:center}h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#64748b}</style>\n"
    "<main><h1>Signed in to Quarl Tunedesk</h1><p>You can close this tab and go back to the app.</p></main>";
constexpr std::string_view kFailurePage =
    "<!doctype html><meta charset=\"utf-8\"><title>Sign-in failed</title>\n"
    "<style>body{font:16px system-ui,sans-serif;display:grid;place-items:center;height:100vh;margin:0;color:#0f172a;"
    "background:#f8fafc}\n"
    "main{text-align:center}h1{font-size:20px;margin:0 0 8px}p{margin:0;color:#64748b}</style>\n"
    "<main><h1>Sign-in did not complete</h1><p>Close this tab and try again from the app.</p></main>";

// Defined ahead of the two answers because namespace-scope strings in one source file are
// initialised from top to bottom, and both answers are built from this one.
const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
// The length is written out by hand and not taken from kSuccessPage.size(), so a wrong
// Content-Length from the listener cannot agree with itself here. The failure page is two bytes
// shorter, hence 383 below.
const std::string kSuccessAnswer = kHead + "385\r\nConnection: close\r\n\r\n" + std::string(kSuccessPage);
const std::string kFailureAnswer = kHead + "383\r\nConnection: close\r\n\r\n" + std::string(kFailurePage);

constexpr std::string_view kRedirect = "http://127.0.0.1:40000/callback";
// A wait of 10s leaves slow machines room to connect, while the 300ms read timeout keeps the
// silent-client case short.
const RedirectLimits kQuick{.wait = 10s, .poll = 10ms, .read_timeout = 300ms};

struct Waiting {
  std::uint16_t port = 0;
  std::future<Result<CallbackParams>> result;
};

// Binds on the calling thread, so the port is known before the waiting thread starts. A client may
// connect straight away: the socket already listens, and the kernel queues the connection until it
// is accepted.
Waiting start(const RedirectLimits& limits = kQuick) {
  auto listener = bind_loopback_listener();
  EXPECT_TRUE(listener) << listener.error();
  Waiting w;
  w.port = listener_port(*listener).value_or(0);
  // The async policy is needed: a deferred task would run only inside get(), and a client reading
  // its answer first would hang. The lambda is mutable because it gives its socket away to
  // wait_for_redirect. Should a test return early, the future's destructor still blocks until this
  // task ends, at worst for the limits given.
  w.result = std::async(std::launch::async, [l = std::move(*listener), limits]() mutable {
    return wait_for_redirect(std::move(l), kRedirect, limits);
  });
  return w;
}

struct RawCase {
  std::string name;
  // Sent in order, with a pause before every part but the first.
  std::vector<std::string> parts;
  CallbackParams expected;
  std::string answer;
};

// The result and the page are judged separately. Whatever is read, the call succeeds and carries
// the redirect_uri it was given; a code among the parameters selects the success page, and its
// absence the failure page.
TEST(RedirectListener, OneRequestOneAnswer) {
  const std::string redirect(kRedirect);
  // The text before the padding is 18 bytes long, so a buffer of 8192 bytes keeps 8192 - 18 = 8174
  // of the 9000 letters. The code behind them is lost, and the failure page is the answer.
  const std::string long_line = "GET /?state=s&pad=" + std::string(9000, 'a') + "&code=c HTTP/1.1\r\n\r\n";
  const std::vector<RawCase> cases = {
      {"code and state",
       {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
       {{"code", "abc"}, {"state", "xyz"}, {"redirect_uri", redirect}},
       kSuccessAnswer},
      {"any method and path with a code", {"POST /anything?code=1 HTTP/1.1\r\n\r\n"}, {{"code", "1"}, {"redirect_uri", redirect}}, kSuccessAnswer},
      {"an error is still answered by the presence of code alone",
       {"GET /?error=access_denied HTTP/1.1\r\n\r\n"},
       {{"error", "access_denied"}, {"redirect_uri", redirect}},
       kFailureAnswer},
      {"no query", {"GET /callback HTTP/1.1\r\n\r\n"}, {{"redirect_uri", redirect}}, kFailureAnswer},
      {"the query's redirect_uri is replaced",
       {"GET /?redirect_uri=http%3A%2F%2Fevil.example%2F&code=x HTTP/1.1\n\n"},
       {{"code", "x"}, {"redirect_uri", redirect}},
       kSuccessAnswer},
      {"a line without a line feed", {"GET /?code=z HTTP/1.1"}, {{"code", "z"}, {"redirect_uri", redirect}}, kSuccessAnswer},
      {"invalid UTF-8 anywhere empties the line",
       {"GET /?code=abc HTTP/1.1\r\nX: \xFF\r\n\r\n"},
       {{"redirect_uri", redirect}},
       kFailureAnswer},
      {"a line beyond the buffer is cut at its end", {long_line}, {{"state", "s"}, {"pad", std::string(8192 - 18, 'a')}, {"redirect_uri", redirect}}, kFailureAnswer},
      {"one read: what comes later is never seen",
       {"GET /?state=s&co", "de=c HTTP/1.1\r\n\r\n"},
       {{"state", "s"}, {"redirect_uri", redirect}},
       kFailureAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Waiting w = start();
    const int fd = testing::connect_loopback(w.port);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // Gives the listener time to read the first part alone. Without the pause TCP could deliver
      // both parts in one read, and the code would be seen after all.
      if (i > 0) std::this_thread::sleep_for(200ms);
      ASSERT_TRUE(testing::send_all(fd, c.parts[i]));
    }
    // Reading to the end of the stream also proves that the listener closes the connection after
    // its answer.
    const std::string answer = testing::read_until_closed(fd);
    ::close(fd);
    auto params = w.result.get();
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(*params, c.expected);
    EXPECT_EQ(answer, c.answer);
    // Asked after get(), which returns once wait_for_redirect has ended, so a port that still
    // accepts would mean a listener left open.
    EXPECT_TRUE(testing::connection_refused(w.port));
  }
}

// A connection without a request uses up the one shot: the wait ends with a value holding just the
// redirect address, not with an error.
TEST(RedirectListener, ClientsThatSendNothing) {
  const CallbackParams only_redirect = {{"redirect_uri", std::string(kRedirect)}};
  {
    SCOPED_TRACE("keeps the connection open: the read times out");
    Waiting w = start();
    const int fd = testing::connect_loopback(w.port);
    ASSERT_GE(fd, 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(testing::read_until_closed(fd), kFailureAnswer);
    // The bound lies below the 300ms read timeout because the listener may accept and start its
    // timer before this thread notes the time.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
    ::close(fd);
    EXPECT_EQ(w.result.get(), Result<CallbackParams>(only_redirect));
    EXPECT_TRUE(testing::connection_refused(w.port));
  }
  {
    SCOPED_TRACE("closes at once");
    Waiting w = start();
    const int fd = testing::connect_loopback(w.port);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(w.result.get(), Result<CallbackParams>(only_redirect));
    EXPECT_TRUE(testing::connection_refused(w.port));
  }
}

// The clock starts before the listener exists, so the measured time cannot come out shorter than
// the 300ms wait. The message is a fixed text and does not follow the limit passed in.
TEST(RedirectListener, NobodyConnectsBeforeTheDeadline) {
  const auto began = std::chrono::steady_clock::now();
  Waiting w = start(RedirectLimits{.wait = 300ms, .poll = 20ms, .read_timeout = 1s});
  EXPECT_THAT(w.result.get(), HasError("Sign-in timed out after five minutes."));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_TRUE(testing::connection_refused(w.port));
}

TEST(RedirectListener, SocketFailures) {
  // An empty SocketFd fails while the listener is being configured, before any accept, which is
  // why the prefix differs from the one below.
  EXPECT_THAT(wait_for_redirect(SocketFd(), kRedirect, kQuick), HasError("configure listener: Bad file descriptor (os error 9)"));

  // Bound but never listening: accept itself fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_THAT(wait_for_redirect(SocketFd(fd), kRedirect, kQuick),
              HasError("sign-in listener failed: Invalid argument (os error 22)"));
  // The SocketFd took over the descriptor, so the test keeps just its number and must not close
  // it. F_GETFD gives -1 for a closed descriptor.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the listener is closed on every ending";
}

TEST(RedirectListener, ListenerIsLoopbackOnlyAndCloseOnExec) {
  auto listener = bind_loopback_listener();
  ASSERT_TRUE(listener) << listener.error();
  // Close-on-exec keeps the listener from leaking into a program started while it waits.
  EXPECT_NE(::fcntl(listener->get(), F_GETFD) & FD_CLOEXEC, 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  // The address is stored in network byte order and INADDR_LOOPBACK is in host order, hence ntohl.
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_NE(listener_port(*listener).value_or(0), 0);
}

}  // namespace
}  // namespace td
