// The own-key explanation against a loopback stand-in of the Messages API.
#include "ai/own_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ai/settings.h"
#include "net/http.h"
#include "platform/keyring_env.h"
#include "support/http_stand_in.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"

namespace td {
namespace {

using namespace std::chrono_literals;
using testing::HasError;
using testing::HasValue;
using testing::HttpStandIn;
using testing::StandInReply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The em dash is written as its three UTF-8 bytes, and the length check below counts bytes, so it
// adds 3 to the 613. The two \n here are real line feeds; the request test spells them as JSON
// escapes instead.
const std::string kSystem =
    "You are helping a developer understand one performance finding about their own database, reported by a static "
    "analysis tool that read the database's diagnostic views. You are given the finding and the measurements behind "
    "it.\n\nBe concrete and brief \xe2\x80\x94 a few short paragraphs. Explain the mechanism, not the category. Where "
    "the numbers support a conclusion, cite them; where they do not, say what else would need to be checked rather "
    "than guessing. If the tool's suggested fix is a bad idea given the measurements shown, say so plainly. Do not "
    "invent table names, column names or figures that are not in the input.";

// The fields serve the request test: the quotes in the title must come out escaped in JSON, the
// explanation must not appear, and the "Statement" label marks its value as SQL, so secret_column
// has to be withheld when include_sql is false. With no object and no remediation, the expected
// prompt has no line for either.
const Finding kFinding{.id = "0123456789abcdef",
                       .rule_id = "query.top_time",
                       .title = "Statement \"q\" is slow",
                       .summary = "S",
                       .explanation = "not sent",
                       .evidence = {{"Statement", "SELECT secret_column FROM t\n"}}};

// Readable in a failure report.
std::string shown(const Result<std::string>& r) { return r ? "answer: " + *r : "error: " + r.error(); }

// The 600 ms limit is far below the 5 s stalls scripted in the answer table, so a stalled reply
// ends as a timeout rather than as a late answer. The replies that do not stall have to arrive
// within it too.
AnthropicEndpoint at(const HttpStandIn& server) {
  return AnthropicEndpoint{.base_url = server.base_url(), .timeout = 600ms};
}

TEST(OwnKeyExplanation, InstructionsAreTheFixedText) {
  EXPECT_EQ(explanation_instructions(), kSystem);
  // The size pins the byte count apart from the text, so an edit made to both copies of the
  // wording still has to be confirmed here.
  EXPECT_EQ(kSystem.size(), 613u);
}

TEST(OwnKeyExplanation, RequestCarriesPathHeadersAndBodyExactly) {
  HttpStandIn server;
  server.script({StandInReply::json(200, R"({"content":[{"type":"text","text":"ok"}]})")});
  ASSERT_THAT(explain_with_api_key("sk-test", kFinding, Engine::postgres, false, at(server)), HasValue("ok"));

  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/v1/messages");
  const std::string body =
      R"({"model":"claude-sonnet-5","max_tokens":1024,"system":")" +
      std::string("You are helping a developer understand one performance finding about their own database, reported "
                  "by a static analysis tool that read the database's diagnostic views. You are given the finding and "
                  "the measurements behind it.\\n\\nBe concrete and brief \xe2\x80\x94 a few short paragraphs. Explain "
                  "the mechanism, not the category. Where the numbers support a conclusion, cite them; where they do "
                  "not, say what else would need to be checked rather than guessing. If the tool's suggested fix is a "
                  "bad idea given the measurements shown, say so plainly. Do not invent table names, column names or "
                  "figures that are not in the input.") +
      R"(","messages":[{"role":"user","content":"Engine: PostgreSQL\nRule: query.top_time\nFinding: Statement \"q\" is slow\nSummary: S\n\nMeasurements:\n- Statement: (withheld)\n\nExplain what is happening here to the developer who owns this database, and say what you would do about it. If the suggested fix looks wrong for this case, say so and say why."}]})";
  EXPECT_EQ(got[0].body, body);
  // A leaked statement shows up here as its own short failure, beside the long body comparison.
  EXPECT_THAT(got[0].body, Not(HasSubstr("secret_column")));
  // Vector equality covers order and count as well as content, so one extra header, such as a
  // User-Agent, fails the test. The names stand in alphabetical order regardless of case, and
  // Content-Length is counted in bytes.
  const std::vector<std::pair<std::string, std::string>> headers{
      {"anthropic-version", "2023-06-01"},
      {"Content-Length", std::to_string(body.size())},
      {"Content-Type", "application/json"},
      {"Host", "127.0.0.1:" + std::to_string(server.port())},
      {"x-api-key", "sk-test"},
  };
  EXPECT_EQ(got[0].headers, headers);
}

TEST(OwnKeyExplanation, AnswerMapping) {
  struct Case {
    const char* name;
    StandInReply reply;
    Result<std::string> expected;
    // Set for the timeouts, where the error text may go on after the words given in the table;
    // then only its beginning is compared.
    bool prefix_only = false;
  };
  const auto ok = [](std::string body) { return StandInReply::json(200, std::move(body)); };
  // Text blocks are joined with one line feed, so "a" and a block lacking its text give "a\n",
  // whereas a null text is a parse error. White space alone counts as empty, but around real text
  // it is kept. Parse errors give the column where reading stopped: in {"id":"m"} the missing
  // content is noticed at the closing brace, column 10. In error bodies the invalid byte \xff
  // becomes U+FFFD, and a body cut off by the timeout is dropped whole, so "partial" does not
  // show.
  const Case cases[] = {
      {"one text block, exactly", ok(R"({"id":"m","content":[{"type":"text","text":"Look at the index.  \n"}]})"),
       "Look at the index.  \n"},
      {"text blocks joined, other types dropped",
       ok(R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t"},{"type":"text","text":"b"}]})"),
       "a\nb"},
      {"a text block without text adds an empty text", ok(R"({"content":[{"type":"text","text":"a"},{"type":"text"}]})"),
       "a\n"},
      {"type is case-sensitive", ok(R"({"content":[{"type":"Text","text":"a"}]})"),
       fail("The model returned an empty response.")},
      {"only white space", ok(R"({"content":[{"type":"text","text":" \n\t"}]})"),
       fail("The model returned an empty response.")},
      {"empty content", ok(R"({"content":[]})"), fail("The model returned an empty response.")},
      {"no content", ok(R"({"id":"m"})"), fail("Could not read the response: missing field `content` at line 1 column 10")},
      {"null text", ok(R"({"content":[{"type":"text","text":null}]})"),
       fail("Could not read the response: invalid type: null, expected a string at line 1 column 38")},
      {"401 whatever the body", StandInReply::json(401, R"({"error":{"message":"invalid x-api-key"}})"),
       fail("Anthropic rejected the API key. Check it in Settings.")},
      {"400 with its body", StandInReply::json(400, R"({"type":"error","error":{"type":"invalid_request_error"}})"),
       fail(R"(The Anthropic API returned 400 Bad Request: {"type":"error","error":{"type":"invalid_request_error"}})")},
      {"529 has no reason phrase", StandInReply::json(529, "Overloaded"),
       fail("The Anthropic API returned 529 <unknown status code>: Overloaded")},
      {"error body that is not UTF-8", StandInReply::json(500, "bad \xff byte"),
       fail("The Anthropic API returned 500 Internal Server Error: bad \xef\xbf\xbd byte")},
      {"302 reported, not followed",
       StandInReply{.status = 302, .headers = {{"Location", "/v1/elsewhere"}}, .body_parts = {"moved"}},
       fail("The Anthropic API returned 302 Found: moved")},
      {"stall before the status", StandInReply{.body_parts = {"{}"}, .delay_before_status = 5s},
       fail("Could not reach the Anthropic API: Operation timed out"), true},
      {"stall inside a success body",
       StandInReply{.body_parts = {R"({"content":[)", "]}"}, .delay_between_parts = 5s},
       fail("Could not read the response: Operation timed out"), true},
      {"stall inside an error body: the body counts as empty",
       StandInReply{.status = 503, .body_parts = {"partial", " rest"}, .delay_between_parts = 5s},
       fail("The Anthropic API returned 503 Service Unavailable: ")},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // A new server for each case keeps the count of received requests at the end of the loop
    // independent of earlier cases.
    HttpStandIn server;
    // The second reply is there to expose a retry or a followed redirect: either would fetch
    // "second request" as the answer and raise the request count to 2.
    server.script({t.reply, StandInReply::json(200, R"({"content":[{"type":"text","text":"second request"}]})")});
    auto answer = explain_with_api_key("sk-test", kFinding, Engine::sql_server, true, at(server));
    if (t.prefix_only) {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error(), StartsWith(t.expected.error()));
    } else {
      // Both sides go through shown, whose "answer: " and "error: " prefixes keep an answer from
      // matching an error with the same words.
      EXPECT_EQ(shown(answer), shown(t.expected));
    }
    EXPECT_EQ(server.received().size(), 1u);
  }
}

TEST(OwnKeyExplanation, RefusedPortCannotBeReached) {
  // Nothing listens on this port, so the connection itself fails. The test compares only the start
  // of the message, because the reason after it comes from the layers below.
  const AnthropicEndpoint closed{.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port()),
                                 .timeout = 2s};
  auto answer = explain_with_api_key("sk-test", kFinding, Engine::postgres, false, closed);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Could not reach the Anthropic API: "));
}

TEST(OwnKeyExplanation, KeyThatIsNotAHeaderValueIsRefusedUnsent) {
  HttpStandIn server;
  // Sent as it stands, the line feed would end the x-api-key header and make "X-Other: 1" a header
  // of its own. The call has to fail before anything reaches the server, and the error names the
  // header without repeating the key.
  auto answer = explain_with_api_key("sk-line\nX-Other: 1", kFinding, Engine::postgres, false, at(server));
  EXPECT_THAT(answer, HasError("Could not reach the Anthropic API: the value of header x-api-key holds a line break "
                               "or NUL character"));
  EXPECT_TRUE(server.received().empty());
}

TEST(OwnKeyExplanation, DefaultEndpointIsTheApiHostWithItsTimeLimit) {
  const AnthropicEndpoint endpoint;
  EXPECT_EQ(endpoint.base_url, "https://api.anthropic.com");
  EXPECT_EQ(endpoint.timeout, 60s);
}

// These use the real anthropic_api_key entry.
class OwnKeyFromKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    // Removes a key left by an earlier run, since the entry outlives the process and the first
    // test depends on finding none.
    ASSERT_THAT(ai_set_key(std::nullopt), testing::IsOk());
  }
  // GoogleTest runs TearDown even when SetUp stopped early, so the keychain is touched only where
  // a keyring is expected. The result is dropped because cleaning up should not decide the outcome
  // of a test.
  void TearDown() override {
    if (testing::keyring_expected()) (void)ai_set_key(std::nullopt);
  }
};

TEST_F(OwnKeyFromKeychain, NoKeyGivesTheFixedSentenceAndSendsNothing) {
  HttpStandIn server;
  EXPECT_THAT(explain_with_own_key(kFinding, Engine::postgres, false, at(server)),
              HasError("No Anthropic API key is saved. Add one in Settings, or use the explanation already in the "
                       "finding."));
  EXPECT_TRUE(server.received().empty());
}

TEST_F(OwnKeyFromKeychain, StoredKeyIsSent) {
  // The blanks are trimmed when the key is stored, so the header further down must hold
  // "sk-stored" alone.
  ASSERT_THAT(ai_set_key("  sk-stored  "), testing::IsOk());
  HttpStandIn server;
  server.script({StandInReply::json(200, R"({"content":[{"type":"text","text":"fine"}]})")});
  EXPECT_THAT(explain_with_own_key(kFinding, Engine::postgres, false, at(server)), HasValue("fine"));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  // The projection compares header names only, with exact case. The search runs on the local copy
  // in got, so the iterator stays valid, and the check against end() must come before it is
  // dereferenced.
  const auto key = std::ranges::find(got[0].headers, std::string("x-api-key"), &std::pair<std::string, std::string>::first);
  ASSERT_NE(key, got[0].headers.end());
  EXPECT_EQ(key->second, "sk-stored");
}

}  // namespace
}  // namespace td
