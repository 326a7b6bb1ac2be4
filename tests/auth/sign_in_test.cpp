// The browser sign-in end to end: a stand-in browser that follows the authorize address and then
// calls the loopback listener, and a stand-in of the account service.
#include "auth/sign_in.h"

#include <strings.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "auth/account.h"
#include "auth/session.h"
#include "json/text.h"
#include "loopback/query.h"
#include "net/http.h"
#include "platform/keyring_env.h"
#include "support/http_stand_in.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

using namespace std::chrono_literals;
using testing::HasError;
using testing::HttpStandIn;
using testing::IsOk;
using testing::StandInReply;

// The example pair published in RFC 7636: the challenge is the unpadded base64url form of the
// SHA-256 of the verifier's text.
TEST(Pkce, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(derive_pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// What the stand-in browser does once the account service has shown its page.
struct BrowserPlan {
  // The query of its request to the listener; "{state}" becomes the state of the authorize address.
  // None: it connects and closes without sending anything.
  std::optional<std::string> redirect_query = "code=c%2F1%2B2%20%26x&state={state}";
  bool follows_authorize = true;
  // When false, the opener still reports success, which leaves the sign-in waiting until its limit
  // runs out.
  bool connects = true;
};

// Plays browser and user in one. The opener does its work during the call and keeps what it saw,
// so a test can inspect the address, the port and the open tab once sign_in has returned.
struct StandInBrowser {
  BrowserPlan plan{};
  std::string opened{};
  std::uint16_t listener_port = 0;
  // The tab's connection to the listener, read once the sign-in has ended.
  int tab = -1;

  ~StandInBrowser() {
    if (tab >= 0) ::close(tab);
  }

  // The returned function holds a pointer to this object, which therefore has to outlive the
  // sign-in.
  BrowserOpener opener() {
    return [this](const std::string& address) -> Status {
      opened = address;
      // The address is wrapped as a request line so that the listener's own parser can split its
      // query and decode the values.
      const CallbackParams query = parse_callback_query("GET " + address + " HTTP/1.1");
      if (plan.follows_authorize) {
        auto client = net::build_client(net::ClientOptions{.timeout = 5s});
        // The outcome is dropped here; a request that did not arrive shows up as a missing path in
        // the server's record.
        if (client) (void)net::send(*client, net::Request{.url = address});
      }
      const std::string redirect = query.contains("redirect_uri") ? query.at("redirect_uri") : "";
      listener_port = static_cast<std::uint16_t>(std::atoi(redirect.substr(redirect.rfind(':') + 1).c_str()));
      if (!plan.connects) return {};
      tab = testing::connect_loopback(listener_port);
      // With no query planned, the connection stays open and silent until the destructor or the
      // listener ends it, and the opener still reports success.
      if (tab < 0 || !plan.redirect_query) return {};
      std::string q = *plan.redirect_query;
      // The state differs for each sign-in, so it is copied from the address just opened. Seven is
      // the length of the placeholder; a query without it is sent unchanged, which is how the
      // wrong-state cases work.
      if (const auto at = q.find("{state}"); at != std::string::npos)
        q.replace(at, 7, query.contains("state") ? query.at("state") : "");
      (void)testing::send_all(tab, "GET /callback?" + q + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      return {};
    };
  }
  // Blocks until the listener closes the connection, so call it only after the sign-in has ended.
  // Without a connection it returns an empty text.
  std::string tab_page() { return tab < 0 ? "" : testing::read_until_closed(tab); }
};

// name=value pairs of a form body, decoded, in their order.
std::vector<std::pair<std::string, std::string>> form_fields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  // Splits on & and = before decoding, so an encoded ampersand inside a value does not start a new
  // field.
  while (!body.empty()) {
    const std::string_view piece = body.substr(0, body.find('&'));
    const std::size_t eq = piece.find('=');
    fields.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    // The last piece has no & after it, so the step of one past the piece is capped at what is
    // left.
    body.remove_prefix(std::min(body.size(), piece.size() + 1));
  }
  return fields;
}

// Header names compare without regard to case, as HTTP requires, and the first match wins. An
// absent header gives nullopt, which differs from one that is present but empty.
std::optional<std::string> header(const testing::ReceivedRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (::strcasecmp(n.c_str(), std::string(name).c_str()) == 0) return v;
  return std::nullopt;
}

std::vector<std::string> paths(const std::vector<testing::ReceivedRequest>& received) {
  std::vector<std::string> out;
  for (const auto& r : received) out.push_back(r.path);
  return out;
}

const StandInReply kAuthorizePage{.status = 200, .content_type = "text/html", .body_parts = {"<p>Sign in</p>"}};

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("QUARL_AUTH_URL", server.base_url().c_str(), 1); }
  void TearDown() override { ::unsetenv("QUARL_AUTH_URL"); }

  // Without a keychain, sign_in uses the real entry; the tests that pass nullopt therefore belong
  // to the fixture that clears it. The short poll keeps tests quick, and the wait bounds a sign-in
  // that gets no answer.
  Result<SignedIn> run(std::optional<platform::Keychain> keychain,
                       RedirectLimits limits = RedirectLimits{.wait = 10s, .poll = 10ms, .read_timeout = 2s}) {
    return sign_in(SignInSeams{.open_browser = browser.opener(), .keychain = std::move(keychain), .listener = limits});
  }

  HttpStandIn server;
  StandInBrowser browser;
};

// Where the flow stops before the keychain: a save would fail with the fault's own text instead.
const platform::Keychain kUntouched{.fault = "the keychain was reached"};

// One broken sign-in: how the browser behaves, what the service replies after the authorize page,
// and the exact paths it may be asked for. An empty error means that only the beginning of the
// message is known.
struct FailureCase {
  std::string name;
  BrowserPlan plan;
  std::vector<StandInReply> token_and_profile;
  std::string error;
  std::vector<std::string> requests;
  std::optional<platform::Keychain> keychain = kUntouched;
};

// The request lists matter as much as the messages: a refused, mismatched or missing answer must
// stop before /oauth/token, and a bad token before the profile. The order of checks shows too.
// With both code and state absent the mismatch is reported, so the state is tested before the
// code.
TEST_F(SignIn, Failures) {
  const std::vector<std::string> only_authorize = {"/oauth/authorize"};
  const std::vector<std::string> to_token = {"/oauth/authorize", "/oauth/token"};
  // Cases append the error of read_token_response itself, so the parser's wording is pinned in one
  // place, the account tests.
  const std::string unreadable = "Could not read the sign-in response: ";
  const std::string mismatch = "Sign-in failed: the response did not match the request.";
  const StandInReply good_token = StandInReply::json(200, R"({"access_token":"at","expires_in":60})");
  const StandInReply profile = StandInReply::json(200, R"({"email":"e@example.com"})");
  const std::vector<FailureCase> cases = {
      {"refused with a description, before the code is looked at",
       {.redirect_query = "error=access_denied&error_description=User+cancelled&code=c&state={state}"},
       {},
       "Sign-in was refused: access_denied \u2014 User cancelled",
       only_authorize},
      {"refused without a description", {.redirect_query = "error=access_denied&state={state}"}, {},
       "Sign-in was refused: access_denied", only_authorize},
      {"wrong state", {.redirect_query = "code=c&state=0a1b"}, {}, mismatch, only_authorize},
      {"no state", {.redirect_query = "code=c"}, {}, mismatch, only_authorize},
      {"a stray empty connection", {.redirect_query = std::nullopt}, {}, mismatch, only_authorize},
      {"no code", {.redirect_query = "state={state}"}, {}, "Sign-in failed: no authorization code was returned.",
       only_authorize},
      {"nobody comes back", {.connects = false}, {}, "Sign-in timed out after five minutes.", only_authorize},
      {"token 400", {}, {StandInReply::json(400, R"({"error":"invalid_grant"})")},
       R"(account.quarl.io refused the sign-in (400 Bad Request): {"error":"invalid_grant"})", to_token},
      {"token 200 not JSON", {}, {StandInReply::json(200, "ok")},
       unreadable + read_token_response("ok").error(), to_token},
      {"token without an access token", {}, {StandInReply::json(200, R"({"expires_in":60})")},
       unreadable + read_token_response(R"({"expires_in":60})").error(), to_token},
      {"expires_in beyond any date", {}, {StandInReply::json(200, R"({"access_token":"a","expires_in":9223372036854775807})")},
       unreadable + "the token lifetime of 9223372036854775807 seconds lies beyond the dates a session can hold",
       to_token},
      {"token body cut short", {}, {StandInReply{.status = 200, .body_parts = {"{\"access", "_token\":\"a\"}"}, .close_after_parts = 1}},
       "", to_token},
      {"the keychain refuses the save", {}, {good_token, profile},
       "save session to keychain: the collection is locked",
       {"/oauth/authorize", "/oauth/token", "/api/auth/me"},
       platform::Keychain{.fault = "the collection is locked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case begins with the authorize page; replies are then used in request order, token
    // before profile.
    std::vector<StandInReply> script = {kAuthorizePage};
    script.insert(script.end(), c.token_and_profile.begin(), c.token_and_profile.end());
    server.script(script);
    // The server keeps its record across cases, so the requests of this case are those added after
    // this count.
    const std::size_t before = server.received().size();
    browser = StandInBrowser{.plan = c.plan};
    // The 300 ms wait lets the case where nobody comes back end quickly. Its message still speaks
    // of five minutes, as the text does not follow the limit.
    const auto result = run(c.keychain, RedirectLimits{.wait = 300ms, .poll = 10ms, .read_timeout = 2s});
    // For the body cut short, the rest of the message comes from the HTTP layer, so only the
    // prefix is checked.
    if (c.error.empty()) {
      EXPECT_THAT(result, testing::ErrorContains(unreadable));
    } else {
      EXPECT_THAT(result, HasError(c.error));
    }
    const auto all = server.received();
    EXPECT_EQ(paths({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}), c.requests);
    // Whatever the outcome, the listener must be gone, or its port would stay open after the
    // sign-in.
    EXPECT_TRUE(testing::connection_refused(browser.listener_port));
  }
}

// The port is known to be closed, so the browser skips the authorize page but still delivers a
// valid code. The first request to fail is then the one for the token.
TEST_F(SignIn, TokenEndpointUnreachable) {
  ::setenv("QUARL_AUTH_URL", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str(), 1);
  browser.plan.follows_authorize = false;
  const auto result = run(kUntouched);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::StartsWith("Could not reach account.quarl.io: "));
  // The reason after the prefix varies by system, so the test asks only that there is one.
  EXPECT_GT(result.error().size(), std::string("Could not reach account.quarl.io: ").size());
}

// The user gets the full address to open by hand, yet the listener is already closed when the
// error arrives. The port can be read inside the opener because it is part of the address handed
// over.
TEST_F(SignIn, BrowserThatCannotOpenLeavesThePortClosed) {
  std::string opened;
  std::uint16_t port = 0;
  const auto result = sign_in(SignInSeams{
      .open_browser =
          [&](const std::string& address) -> Status {
            opened = address;
            const auto redirect = parse_callback_query("GET " + address + " HTTP/1.1").at("redirect_uri");
            port = static_cast<std::uint16_t>(std::atoi(redirect.substr(redirect.rfind(':') + 1).c_str()));
            return fail("no handler for https");
          },
      .keychain = kUntouched});
  ASSERT_FALSE(opened.empty());
  EXPECT_THAT(result, HasError("could not open a browser to sign in: no handler for https. Open this address manually:\n" + opened));
  EXPECT_TRUE(testing::connection_refused(port));
  EXPECT_TRUE(server.received().empty());
}

// The rest store a session in the real keychain entry.
class SignInStored : public SignIn {
 protected:
  void SetUp() override {
    // Comes first, so that without a keyring neither the address is changed nor the entry touched.
    TD_REQUIRE_KEYRING();
    SignIn::SetUp();
    ASSERT_THAT(clear_session(), IsOk());
  }
  void TearDown() override {
    SignIn::TearDown();
    if (testing::keyring_expected()) (void)clear_session();
  }
};

// Follows one code from browser to keychain and checks that each step passes on what the previous
// one produced: challenge to verifier, redirect address to token request, access token to profile
// request.
TEST_F(SignInStored, WholeFlow) {
  server.script({kAuthorizePage,
                 StandInReply::json(200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})"),
                 StandInReply::json(200, R"({"email":"ada@example.com","name":"Ada"})")});
  // Taken around the run so that the stored time, which the test cannot know exactly, can be
  // bounded from both sides.
  const UtcTime before = json::utc_now();
  const auto result = run(std::nullopt);
  const UtcTime after = json::utc_now();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(auth_status_json(*result), R"({"state":"signed_in","email":"ada@example.com","name":"Ada"})");

  // The address as the browser got it: nothing encoded but the redirect address at the end.
  const std::string redirect = "http://127.0.0.1:" + std::to_string(browser.listener_port) + "/callback";
  // The inner replace puts a backslash before each regex character of the base address, so its
  // dots match only dots. The first group catches the challenge, 43 characters because 32 hash
  // bytes take that many in unpadded base64url. The state must have the form of a version 4 UUID.
  const std::regex shape(std::regex_replace(server.base_url(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                         "/oauth/authorize\\?response_type=code&client_id=quarltunedesk-app"
                         "&code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256"
                         "&state=([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"
                         "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                         std::to_string(browser.listener_port) + "%2Fcallback");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(browser.opened, m, shape)) << browser.opened;
  const std::string challenge = m[1];
  EXPECT_THAT(browser.tab_page(), ::testing::HasSubstr("<title>Signed in</title>"));

  const auto received = server.received();
  // An ASSERT because the lines below index the second and third request.
  ASSERT_EQ(paths(received), (std::vector<std::string>{"/oauth/authorize", "/oauth/token", "/api/auth/me"}));
  const auto& token = received[1];
  EXPECT_EQ(token.method, "POST");
  EXPECT_EQ(header(token, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header(token, "Authorization"), std::nullopt);
  const auto fields = form_fields(token.body);
  // The count is asserted before the fields are indexed; the order of the names is checked as
  // well.
  ASSERT_EQ(fields.size(), 5u) << token.body;
  const std::vector<std::string> names = {fields[0].first, fields[1].first, fields[2].first, fields[3].first,
                                          fields[4].first};
  EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "client_id", "code_verifier", "redirect_uri"}));
  EXPECT_EQ(fields[0].second, "authorization_code");
  // The browser sent c%2F1%2B2%20%26x. Getting c/1+2 &x back here shows the code was decoded once
  // on arrival and encoded again for the form, with no character lost or split.
  EXPECT_EQ(fields[1].second, "c/1+2 &x");
  EXPECT_EQ(fields[2].second, "quarltunedesk-app");
  EXPECT_TRUE(std::regex_match(fields[3].second, std::regex("[0-9a-f]{64}"))) << fields[3].second;
  // Ties the two ends together: the verifier sent now must hash to the challenge the browser
  // carried earlier, or a real service would reject the exchange.
  EXPECT_EQ(derive_pkce_challenge(fields[3].second), challenge);
  // OAuth requires the same redirect address in both requests, including the port of this run.
  EXPECT_EQ(fields[4].second, redirect);

  const auto& me = received[2];
  EXPECT_EQ(me.method, "GET");
  EXPECT_EQ(header(me, "Authorization"), "Bearer at-1");

  const auto stored = load_session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "at-1");
  EXPECT_EQ(stored->refresh_token, "rt-1");
  EXPECT_EQ(stored->user_email, "ada@example.com");
  EXPECT_EQ(stored->user_name, "Ada");
  // Written as negated less-than so that equal times pass: the clock may not advance between two
  // readings.
  EXPECT_FALSE(stored->last_verified < before);
  EXPECT_FALSE(after < stored->last_verified);
  // Expiry and verification time come from one clock reading, so they differ by exactly the
  // lifetime, fraction included.
  EXPECT_EQ(stored->expires_at, (UtcTime{.seconds = stored->last_verified.seconds + 3600, .nanos = stored->last_verified.nanos}));
}

// A token reply and a profile reply, with the values that must end up in the stored session. The
// lifetime is in seconds.
struct StoredCase {
  std::string name;
  std::string token;
  StandInReply profile;
  std::string email;
  std::string user_name;
  std::string refresh_token;
  std::int64_t lifetime;
};

// Once a token is valid, a poor profile does not fail the sign-in; the defaults for email and name
// are stored instead. A name that is present but null still blocks full_name: with name null and
// full_name Eve, the default is kept. Where both are texts, name wins. The profile may also sit
// inside a data member.
TEST_F(SignInStored, TokenAndProfileVariants) {
  const std::string at = R"({"access_token":"at","refresh_token":"rt","expires_in":60})";
  const std::vector<StoredCase> cases = {
      {"no refresh token and no lifetime", R"({"access_token":"at"})",
       StandInReply::json(200, R"({"data":{"email":"bo@example.com","full_name":"Bo Lind"}})"), "bo@example.com",
       "Bo Lind", "", 900},
      {"a zero lifetime is taken as it is", R"({"access_token":"at","expires_in":0,"refresh_token":null})",
       StandInReply::json(200, R"({"name":"Cy","full_name":"Cyrus"})"), "(signed in)", "Cy", "", 0},
      {"profile not JSON", at, StandInReply{.status = 200, .content_type = "text/html", .body_parts = {"<html>"}},
       "(signed in)", "Quarl account", "rt", 60},
      {"profile status is not looked at", at, StandInReply::json(401, R"({"email":"dee@example.com"})"),
       "dee@example.com", "Quarl account", "rt", 60},
      {"members that are not texts keep the defaults", at,
       StandInReply::json(200, R"({"email":5,"name":null,"full_name":"Eve"})"), "(signed in)", "Quarl account", "rt",
       60},
      {"profile body cut short", at,
       StandInReply{.status = 200, .body_parts = {R"({"email":)", R"("f@example.com"})"}, .close_after_parts = 1},
       "(signed in)", "Quarl account", "rt", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script({kAuthorizePage, StandInReply::json(200, c.token), c.profile});
    // A fresh browser forgets the port and tab of the previous case and returns to the default
    // plan, a good code with the right state.
    browser = StandInBrowser{};
    const auto result = run(std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (SignedIn{.email = c.email, .name = c.user_name}));
    const auto stored = load_session();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->user_email, c.email);
    EXPECT_EQ(stored->user_name, c.user_name);
    EXPECT_EQ(stored->refresh_token, c.refresh_token);
    // The difference isolates the lifetime from the clock: 900 when the reply names none, 0 when
    // it says 0.
    EXPECT_EQ(stored->expires_at.seconds - stored->last_verified.seconds, c.lifetime);
  }
}

}  // namespace
}  // namespace td
