// The HTTP client against the loopback stand-in: what goes on the wire, what comes back, and
// which failures count as "no status" and which as "the body could not be read".
#include "net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "support/http_stand_in.h"
#include "support/scoped_env.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td::net {
namespace {

using namespace std::chrono_literals;
using testing::ErrorContains;
using testing::HttpStandIn;
using testing::StandInReply;
using ::testing::HasSubstr;
using ::testing::Not;

Client client(std::chrono::milliseconds timeout = 5s) {
  auto built = build_client(ClientOptions{.timeout = timeout});
  EXPECT_TRUE(built) << built.error();
  return *built;
}

// Header names ignore case and their order does not matter here, so they are lowered and sorted
// before comparison. Duplicates are kept: a header sent twice shows up as two entries.
std::vector<std::string> header_names(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    names.push_back(lower);
  }
  std::ranges::sort(names);
  return names;
}

TEST(HttpClient, PostSendsExactlyTheGivenHeadersAndBody) {
  HttpStandIn server;
  server.script({StandInReply::json(201, "made")});
  // Long enough that a client which adds "Expect: 100-continue" by itself would do so.
  const std::string body = "{\"text\":\"" + std::string(4000, 'x') + "\u00e9\"}";
  Client c = client();
  auto response = send(c, Request{.method = "POST",
                                  .url = server.base_url() + "/v1/things?x=1",
                                  .headers = {{"Content-Type", "application/json"}, {"x-token", "abc"}},
                                  .body = body});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "made");
  EXPECT_EQ(find_header(response->headers, "content-type"), "application/json");
  EXPECT_FALSE(response->body_error);

  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/v1/things");
  EXPECT_EQ(got[0].body, body);
  // The complete list is compared, so a default header such as User-Agent, Accept or Expect, added
  // by the client itself, fails the test. Of the four, host and content-length are the ones the
  // caller did not give.
  EXPECT_EQ(header_names(got[0].headers),
            (std::vector<std::string>{"content-length", "content-type", "host", "x-token"}));
}

TEST(HttpClient, RedirectIsReportedAndNotFollowed) {
  HttpStandIn server;
  server.script({StandInReply{.status = 302,
                              .headers = {{"Location", "/elsewhere"}},
                              .content_type = "text/plain",
                              .body_parts = {"moved"}},
                 StandInReply::json(200, "followed")});
  Client c = client();
  auto response = send(c, Request{.url = server.base_url() + "/start"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->body, "moved");
  EXPECT_EQ(find_header(response->headers, "Location"), "/elsewhere");
  EXPECT_EQ(server.received().size(), 1u);
}

// With no status there is no response to hand back, so send() itself returns the error. Compare
// the body failures below, which keep the response.
TEST(HttpClient, FailuresBeforeTheStatusAreErrors) {
  HttpStandIn server;
  server.script({StandInReply{.body_parts = {"late"}, .delay_before_status = 3s}});
  Client quick = client(300ms);
  EXPECT_THAT(send(quick, Request{.url = server.base_url() + "/slow"}), ErrorContains("timed out"));

  // A second client with the default 5s, so that the short timeout cannot be the cause of the
  // failures that follow.
  Client c = client();
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  EXPECT_THAT(send(c, Request{.url = refused}), ErrorContains("127.0.0.1"));
  // The first letter is left out so that the match holds for both "Protocol" and "protocol". A
  // file address must fail even where the file exists.
  EXPECT_THAT(send(c, Request{.url = "file:///etc/hostname"}), ErrorContains("rotocol"));
  EXPECT_THAT(send(c, Request{.url = "not a url"}), ErrorContains("URL"));
}

// Through a proxy the tunnel's own "200 Connection established" is not the reply: a failure after
// it (here the tunnel closes before TLS) is still a failure before the status.
TEST(HttpClient, ProxyTunnelStatusIsNotTheReply) {
  std::uint16_t port = 0;
  // The port is passed by reference and filled in with the one the listener got; the proxy address
  // below depends on it.
  const int proxy = testing::listen_on_loopback(port);
  std::thread tunnel([proxy] {
    const int peer = ::accept(proxy, nullptr, nullptr);
    if (peer < 0) return;
    std::string request;
    char buf[1024];
    ssize_t n;
    // The CONNECT request may arrive in pieces, so the blank line that ends it is looked for in
    // all the text gathered so far. The loop also ends when the peer closes or recv fails.
    while (request.find("\r\n\r\n") == std::string::npos && (n = ::recv(peer, buf, sizeof buf, 0)) > 0)
      request.append(buf, static_cast<std::size_t>(n));
    (void)testing::send_all(peer, "HTTP/1.1 200 Connection established\r\n\r\n");
    ::close(peer);
  });
  {
    // Both spellings are set, so the result does not depend on which one the client looks at or on
    // what the machine has configured. The inner block puts the old values back before the thread
    // is joined.
    const testing::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:" + std::to_string(port));
    const testing::ScopedEnv upper("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(port));
    Client c = client();
    // Names under .invalid never resolve, so a client that bypassed the proxy could not get a
    // reply either.
    const auto sent = send(c, Request{.method = "POST", .url = "https://api.example.invalid/v1/messages", .body = "{}"});
    // The streamed text is evaluated only when the expectation fails, which is when sent holds a
    // response and its status can be read.
    EXPECT_FALSE(sent) << "status " << sent->status;
  }
  // Joined before the close, because the thread calls accept on this descriptor.
  tunnel.join();
  ::close(proxy);
}

// Once the status has arrived, send() returns a response: the bytes received so far stay in body,
// and the reason the rest is absent goes to body_error.
TEST(HttpClient, FailuresInsideTheBodyKeepTheStatus) {
  struct Case {
    const char* name;
    StandInReply reply;
    std::string partial;
  };
  // The three cases differ in how the break is noticed: by the timeout, by fewer bytes than
  // Content-Length announced, and, as chunked replies announce no length, by the absence of the
  // closing chunk.
  const Case cases[] = {
      {"stall between parts", StandInReply{.body_parts = {"first ", "second"}, .delay_between_parts = 3s}, "first "},
      {"closed before the announced length", StandInReply{.body_parts = {"first ", "never"}, .close_after_parts = 1},
       "first "},
      {"chunked, closed early", StandInReply{.body_parts = {"a", "b"}, .chunked = true, .close_after_parts = 1}, "a"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    HttpStandIn server;
    server.script({t.reply});
    // 800ms is enough for the first part to arrive and far less than the 3s stall before the
    // second.
    Client c = client(800ms);
    auto response = send(c, Request{.url = server.base_url() + "/"});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, t.partial);
    EXPECT_TRUE(response->body_error.has_value());
  }
}

TEST(HttpClient, ChunksReachTheSinkWithTheHeadAndASinkErrorStopsTheTransfer) {
  HttpStandIn server;
  const StandInReply chunked{.headers = {{"X-Total", "9"}}, .body_parts = {"abc", "def", "ghi"}, .chunked = true};
  // One reply for each of the three requests below.
  server.script({chunked, chunked, chunked});
  Client c = client();

  auto whole = send(c, Request{.url = server.base_url() + "/a"});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body, "abcdefghi");

  std::string seen;
  std::string total;
  // With on_chunk set the bytes go to the sink and response.body stays empty. The sink gets the
  // head along with the chunk, so it can read a total before it stores anything.
  auto streamed = send(c, Request{.url = server.base_url() + "/b", .on_chunk = [&](const ResponseHead& head, std::string_view chunk) -> Status {
                                    total = std::string(find_header(head.headers, "x-total").value_or(""));
                                    // Appended, and compared only as a whole, because the sizes in
                                    // which chunks arrive need not match the parts the server
                                    // sent.
                                    seen += chunk;
                                    return {};
                                  }});
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(seen, "abcdefghi");
  EXPECT_EQ(total, "9");
  EXPECT_EQ(streamed->body, "");
  EXPECT_FALSE(streamed->body_error);

  // An error from the sink ends the transfer and its text lands in body_error. The status had
  // arrived by then, so the result is still a response and not an error.
  auto refused = send(c, Request{.url = server.base_url() + "/c", .on_chunk = [](const ResponseHead&, std::string_view) -> Status {
                                   return fail("disk full");
                                 }});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->body_error, "disk full");
}

TEST(HttpClient, UnsafeRequestPartsAreRefusedBeforeAnythingIsSent) {
  HttpStandIn server;
  struct Case {
    const char* name;
    Header header;
    std::string error;
  };
  // A line break inside a value would end the header and start another, as X-Injected shows. The
  // NUL case passes a length of 10, nine letters and the NUL, since the literal would otherwise be
  // cut there.
  const Case cases[] = {
      {"line feed", {"x-api-key", "sk-secret\nX-Injected: 1"}, "the value of header x-api-key holds a line break or NUL character"},
      {"carriage return", {"x-api-key", "sk-secret\r"}, "the value of header x-api-key holds a line break or NUL character"},
      {"NUL", {"x-api-key", std::string("sk-secret\0", 10)}, "the value of header x-api-key holds a line break or NUL character"},
      {"name with a colon", {"x-api-key: sk", "v"}, "invalid header name `x-api-key: sk`"},
      {"empty name", {"", "v"}, "invalid header name ``"},
  };
  Client c = client();
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto response = send(c, Request{.url = server.base_url() + "/", .headers = {t.header}});
    EXPECT_THAT(response, testing::HasError(t.error));
    // error() may be read only when there is one. The message names the header but must not repeat
    // its value, which can be a key and would end up wherever errors are shown.
    if (!response) {
      EXPECT_THAT(response.error(), Not(HasSubstr("sk-secret")));
    }
  }
  // A space in the method would move the boundaries of the request line.
  EXPECT_THAT(send(c, Request{.method = "GE T", .url = server.base_url() + "/"}), testing::HasError("invalid HTTP method `GE T`"));
  // Comes after every refused request, so a single one that reached the wire is enough to fail.
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpClient, HttpsChecksTheCertificate) {
  HttpStandIn server(testing::StandInTls{.cert_file = TD_FIXTURES "/net/self-signed-cert.pem",
                                         .key_file = TD_FIXTURES "/net/self-signed-key.pem"});
  // A good reply is ready, so a client that skipped the certificate check would succeed and fail
  // this test. The check belongs to the handshake, which precedes the request; hence nothing is
  // received.
  server.script({StandInReply::json(200, "{}")});
  Client c = client();
  EXPECT_THAT(send(c, Request{.url = server.base_url() + "/"}), ErrorContains("certificate"));
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpStatusText, CodeAndRegisteredPhrase) {
  // 529 and 299 have no registered phrase and get the placeholder; the number is kept in front of
  // it.
  const std::pair<int, std::string> cases[] = {
      {200, "200 OK"},          {302, "302 Found"},
      {400, "400 Bad Request"}, {401, "401 Unauthorized"},
      {503, "503 Service Unavailable"}, {529, "529 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(HttpBodyText, IllFormedBytesBecomeOneReplacementPerMaximalSubpart) {
  // Well-formed text passes unchanged. 0xC0 can never begin a sequence, so \xc0\xaf gives two
  // replacements. "a\xff" and "b" are separate literals because b would be read as another hex
  // digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xc3\xa9 \xe2\x80\x94", "plain \xc3\xa9 \xe2\x80\x94"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      // A three-byte sequence cut after two bytes is one subpart.
      {"\xe2\x80z", "\xef\xbf\xbdz"},
      // A surrogate's lead byte cannot continue with 0xA0, so each byte stands alone.
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"end\xf0\x9f\x98", "end\xef\xbf\xbd"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(lossy_utf8(bytes), text);
}

}  // namespace
}  // namespace td::net
