// ai_explain through the maker's AI service, against a loopback stand-in of the account service that
// also serves the explanation path, with a session in the real keychain entry.
#include "ai/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ai/commands.h"
#include "ai/settings.h"
#include "auth/session.h"
#include "desk/dispatch.h"
#include "json/text.h"
#include "json/value.h"
#include "platform/keyring_env.h"
#include "rules/finding_json.h"
#include "support/http_stand_in.h"
#include "support/loopback_socket.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;
using testing::HttpStandIn;
using testing::IsOk;
using testing::StandInReply;

// Read once, so every session time in this file is an offset from the same moment. It must stay
// above kFresh, because variables at namespace scope in one file are initialised in the order they
// are defined.
const UtcTime kNow = json::utc_now();

// Sets the fraction of a second to zero, so these times are whole seconds whatever the clock gave.
UtcTime plus(std::int64_t seconds) { return UtcTime{.seconds = kNow.seconds + seconds, .nanos = 0}; }

// With 3600 s left this session is used without renewal. The tests below treat 30 s and 120 s as
// due, so a change to the renewal margin has to keep it between those values and an hour.
const Session kFresh{.access_token = "tok-1",
                     .refresh_token = "r1",
                     .expires_at = plus(3600),
                     .user_email = "dev@example.com",
                     .user_name = "Dev",
                     .last_verified = plus(-60)};

// No object, no remediation; three evidence items that carry SQL, one with "query" in lower case
// (the words are matched in any case), and one that carries none.
const Finding kBare{.id = "0123456789abcdef",
                    .rule_id = "query.top_time",
                    .severity = Severity::high,
                    .title = "Statement \"q\" is slow",
                    .summary = "S\n1",
                    .explanation = "not sent",
                    .evidence = {{"Statement", "SELECT secret FROM t"},
                                 {"Rows read", "12"},
                                 {"Top Query text", "SELECT 2"},
                                 {"Top query text", "SELECT 3"}},
                    .weight = 3.5};

// Fills the optional fields that kBare leaves out. Of the remediation only sql reaches the
// request, as suggested_fix; the rollback, can_apply and caveats must stay out of it.
const Finding kFull{.id = "fedcba9876543210",
                    .rule_id = "index.missing",
                    .title = "Missing index",
                    .object = "dbo.Orders",
                    .summary = "Scans",
                    .explanation = "not sent",
                    .evidence = {{"Statement", "SELECT 1"}},
                    .remediation = Remediation{.sql = "CREATE INDEX ix ON dbo.Orders (a);",
                                               .rollback_sql = "DROP INDEX ix ON dbo.Orders;",
                                               .can_apply = true,
                                               .caveats = {"not sent"}},
                    .weight = 1.0};

const char kOk[] = R"({"message":"","data":{"answer":"Because.","model":"m-1"}})";

// Each test gets its own fixture object, hence its own server and folder, but the keychain session
// and the environment variable belong to the machine and the process, so they are set and cleared
// around every test.
class ServiceExplanation : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    // The saved choice outranks a stored Anthropic key, so these tests go to the service even if
    // such a key is present.
    ASSERT_THAT(save_ai_source(folder.path(), AiSource::quarl_service), IsOk());
    ASSERT_THAT(save_session(kFresh), IsOk());
    ::setenv("QUARL_AUTH_URL", server.base_url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUARL_AUTH_URL");
    // Runs even when SetUp stopped early, so the keychain is left alone where no keyring is
    // expected.
    if (testing::keyring_expected()) (void)clear_session();
  }
  // Reduces the result to the answer or the error so that one matcher can check it. The defaults
  // let tests that are not about the request call it without arguments.
  Result<std::string> explain(const Finding& finding = kBare, Engine engine = Engine::postgres, bool include_sql = false) {
    auto got = ai_explain(folder.path(), finding, engine, include_sql);
    if (!got) return fail(got.error());
    return got->answer;
  }

  HttpStandIn server;
  testing::TempFolder folder{"ai-service"};
};

// The request id is random: checked for its form, then replaced so the rest compares exactly.
std::string without_request_id(const std::string& body, std::string& id) {
  const std::string head = R"({"request_id":")";
  // A body of another shape comes back whole and leaves id untouched, so the caller's comparison
  // fails with the full text on show. The 36 characters are 32 hexadecimal digits and 4 hyphens;
  // the length check keeps the substr calls below within the body.
  if (!body.starts_with(head) || body.size() < head.size() + 36) return body;
  id = body.substr(head.size(), 36);
  // Only the id is swapped, so {"request_id":"<36 characters>","engine":... becomes
  // {"request_id":"ID","engine":... and the rest is compared byte for byte.
  return head + "ID" + body.substr(head.size() + 36);
}

TEST_F(ServiceExplanation, RequestIsTheSummaryWithTheBearerToken) {
  const struct {
    const char* name;
    const Finding& finding;
    Engine engine;
    bool include_sql;
    // The expected bodies use the raw string delimiter j because they contain (withheld)", whose
    // )" would end a plain raw string early.
    std::string body;
  } cases[] = {
      {"no object or fix, SQL withheld", kBare, Engine::postgres, false,
       R"j({"request_id":"ID","engine":"postgres","include_sql":false,"finding":{"rule_id":"query.top_time",)j"
       R"j("title":"Statement \"q\" is slow","object":null,"summary":"S\n1","evidence":[)j"
       R"j({"label":"Statement","value":"(withheld)"},{"label":"Rows read","value":"12"},)j"
       R"j({"label":"Top Query text","value":"(withheld)"},{"label":"Top query text","value":"(withheld)"}],)j"
       R"j("suggested_fix":null}})j"},
      {"object and fix, SQL included", kFull, Engine::sql_server, true,
       R"j({"request_id":"ID","engine":"sql_server","include_sql":true,"finding":{"rule_id":"index.missing",)j"
       R"j("title":"Missing index","object":"dbo.Orders","summary":"Scans","evidence":[)j"
       R"j({"label":"Statement","value":"SELECT 1"}],"suggested_fix":"CREATE INDEX ix ON dbo.Orders (a);"}})j"},
  };
  // The third group must begin with 4, the version, and the fourth with 8, 9, a or b, the variant.
  // Upper-case digits do not match.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by both cases and its list of requests keeps growing, so the second
    // case starts at index 2.
    const std::size_t before = server.received().size();
    // The same finding twice: each call has its own id.
    server.script({StandInReply::json(200, kOk), StandInReply::json(200, kOk)});
    ASSERT_THAT(explain(c.finding, c.engine, c.include_sql), HasValue("Because."));
    ASSERT_THAT(explain(c.finding, c.engine, c.include_sql), HasValue("Because."));
    const auto all = server.received();
    ASSERT_EQ(all.size(), before + 2);
    for (std::size_t i = before; i < all.size(); ++i) {
      const auto& request = all[i];
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, "/api/tune-desk/ai/explain");
      std::string id;
      EXPECT_EQ(without_request_id(request.body, id), c.body);
      EXPECT_TRUE(std::regex_match(id, v4)) << id;
      ids.insert(id);
      // The whole list is compared in order, so an added header fails as surely as a missing one.
      // The token is the one from kFresh, which shows that no renewal took place.
      const std::vector<std::pair<std::string, std::string>> headers{
          {"Authorization", "Bearer tok-1"},
          {"Content-Length", std::to_string(request.body.size())},
          {"Content-Type", "application/json"},
          {"Host", "127.0.0.1:" + std::to_string(server.port())},
      };
      EXPECT_EQ(request.headers, headers);
    }
  }
  // Two cases with two calls each make four ids; a repeated id would collapse in the set and leave
  // fewer.
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(ServiceExplanation, AnswerTable) {
  const std::string html = "<html><body>Bad gateway</body></html>";
  // On success the data decides: a missing message is accepted, but a null one fails the parse
  // even with good data beside it, at column 15, the end of null in {"message":null. An empty
  // answer is passed on here, unlike on the own-key path. On failure a non-empty message is shown
  // by itself, an empty or missing one gives way to the status line, and a 401 has a fixed text
  // whatever its message says.
  const struct {
    const char* name;
    StandInReply reply;
    Result<std::string> expected;
  } cases[] = {
      {"data", StandInReply::json(200, kOk), std::string("Because.")},
      {"data with a message beside it, answer kept untrimmed",
       StandInReply::json(201, R"({"message":"note","data":{"answer":"  A \n","model":"m"},"usage":{}})"),
       std::string("  A \n")},
      {"empty answer", StandInReply::json(200, R"({"data":{"answer":"","model":"m"}})"), std::string()},
      {"no data", StandInReply::json(200, R"({"message":"ok"})"),
       fail("account.quarl.io returned 200 OK with no data")},
      {"null data", StandInReply::json(200, R"({"message":"","data":null})"),
       fail("account.quarl.io returned 200 OK with no data")},
      {"null message beside data", StandInReply::json(200, R"({"message":null,"data":{"answer":"A","model":"m"}})"),
       fail("account.quarl.io returned 200 OK with a response this app could not read: invalid type: null, expected "
            "a string at line 1 column 15")},
      {"data without a model", StandInReply::json(200, R"({"data":{"answer":"A"}})"),
       fail("account.quarl.io returned 200 OK with a response this app could not read: missing field `model` at line 1 "
            "column 22")},
      {"500 with a message", StandInReply::json(500, R"({"message":"The model is busy. Try again."})"),
       fail("The model is busy. Try again.")},
      {"500 with an empty message", StandInReply::json(500, R"({"message":"","data":null})"),
       fail("500 Internal Server Error")},
      {"503 without a message", StandInReply::json(503, "{}"), fail("503 Service Unavailable")},
      {"502 HTML", StandInReply{.status = 502, .content_type = "text/html", .body_parts = {html}},
       fail("account.quarl.io returned 502 Bad Gateway with a response this app could not read: expected value at "
            "line 1 column 1")},
      {"401 with a message", StandInReply::json(401, R"({"message":"token expired"})"),
       fail("account.quarl.io did not accept this sign-in. Sign out and sign in again.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.received().size();
    server.script({c.reply});
    const auto got = explain();
    // The expected value picks the matcher, so an entry in the table needs no separate flag for
    // success.
    if (c.expected) {
      EXPECT_THAT(got, HasValue(*c.expected));
    } else {
      EXPECT_THAT(got, HasError(c.expected.error()));
    }
    // One request more, not two: neither a 503 nor a 401 leads to a second attempt or to a token
    // renewal.
    EXPECT_EQ(server.received().size(), before + 1);
    // Nothing is stored, whatever the answer (a 401 included).
    EXPECT_EQ(load_session(), kFresh);
  }
}

TEST_F(ServiceExplanation, NoConnectionNamesTheBuiltInHost) {
  ::setenv("QUARL_AUTH_URL", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str(), 1);
  // The variable was changed after SetUp and still takes effect, so the address is read at the
  // time of the call.
  const auto got = explain();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), ::testing::StartsWith("Could not reach account.quarl.io: "));
  // The error text may be shown to the user, so the bearer token must not be part of it.
  EXPECT_THAT(got.error(), ::testing::Not(::testing::HasSubstr("tok-1")));
  // Failing to connect says nothing about the session, which therefore stays stored.
  EXPECT_EQ(load_session(), kFresh);
}

TEST_F(ServiceExplanation, TrailingSlashInTheBaseIsKept) {
  ::setenv("QUARL_AUTH_URL", (server.base_url() + "/").c_str(), 1);
  server.script({StandInReply::json(200, kOk)});
  ASSERT_THAT(explain(), HasValue("Because."));
  ASSERT_EQ(server.received().size(), 1u);
  // The base and the path are joined without tidying: a base ending in "/" plus "/api/..." gives
  // two slashes.
  EXPECT_EQ(server.received()[0].path, "//api/tune-desk/ai/explain");
}

TEST_F(ServiceExplanation, TokenFailuresPassThroughAndNothingIsAsked) {
  ASSERT_THAT(clear_session(), IsOk());
  EXPECT_THAT(explain(), HasError("Sign in with Quarl to use the Quarl AI service."));
  EXPECT_TRUE(server.received().empty());

  // A due session the account service rejects: deleted, and the explanation is never sent.
  Session due = kFresh;
  // 30 s before expiry the session counts as due, so the one scripted reply, a 401, answers the
  // renewal and not the explanation.
  due.expires_at = plus(30);
  ASSERT_THAT(save_session(due), IsOk());
  server.script({StandInReply::json(401, "{}")});
  EXPECT_THAT(explain(), HasError("account.quarl.io rejected the stored session (401 Unauthorized). Sign in again."));
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].path, "/api/auth/refresh");
  // A 401 on renewal deletes the session, whereas a 401 on the explanation request, as in the
  // answer table, leaves it in place.
  EXPECT_EQ(load_session(), std::nullopt);
}

TEST_F(ServiceExplanation, DueSessionIsRenewedBeforeAsking) {
  Session due = kFresh;
  due.expires_at = plus(120);
  ASSERT_THAT(save_session(due), IsOk());
  // The replies are used in order: the first answers the renewal, the second the explanation.
  server.script({StandInReply::json(200, R"({"access_token":"tok-2"})"), StandInReply::json(200, kOk)});
  ASSERT_THAT(explain(), HasValue("Because."));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/auth/refresh");
  EXPECT_EQ(got[1].path, "/api/tune-desk/ai/explain");
  // front() is the Authorization header because it comes first in the received list. It must carry
  // the new token; tok-1 here would mean the old session was read before the renewal.
  EXPECT_EQ(got[1].headers.front(), (std::pair<std::string, std::string>{"Authorization", "Bearer tok-2"}));
  // The renewed token is also written back to the keychain, so the next call can start from it.
  EXPECT_EQ(load_session()->access_token, "tok-2");
}

TEST_F(ServiceExplanation, CommandRefusesAnUnknownEngineAndSendsNothing) {
  auto state = std::make_shared<AppState>();
  // The command finds the saved source through config_dir, so it has to be the folder SetUp wrote
  // to.
  state->config_dir = folder.path();
  std::string finding;
  serialize_finding(finding, kBare);
  // The engine is given as JSON text with its quotes, so the caller writes "mysql" quotes and all.
  // A parse failure is recorded with EXPECT because ASSERT cannot be used in a lambda that returns
  // a value; an empty value is then passed on.
  const auto args_of = [&](std::string_view engine) {
    auto v = json::parse_value(R"({"finding":)" + finding + R"(,"engine":)" + std::string(engine) +
                               R"(,"includeSql":false})");
    EXPECT_TRUE(v) << v.error();
    return InvokeArgs{.object = v ? *v : json::Value{}};
  };
  EXPECT_THAT(invoke_command(state, "ai_explain", args_of(R"("mysql")")),
              HasError("invalid args `engine` for command `ai_explain`: unknown variant `mysql`, expected `sql_server` "
                       "or `postgres`"));
  EXPECT_TRUE(server.received().empty());

  server.script({StandInReply::json(200, kOk)});
  // The command returns the answer only: the model "m-1" in the service's reply is left out.
  EXPECT_THAT(invoke_command(state, "ai_explain", args_of(R"("sql_server")")), HasValue(R"({"answer":"Because."})"));
}

}  // namespace
}  // namespace td
