#include "shell/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/page.h"
#include "support/matchers.h"

namespace td::shell {
namespace {

using td::testing::HasError;
using td::testing::HasValue;
using td::testing::IsOk;

constexpr Caller PAGE{.window = "main", .page_url = "tunedesk://localhost/index.html"};

// A window that records what it was asked and answers the dialogs at once.
struct FakeWindow {
  std::vector<std::string> calls;
  std::optional<MessageDialogRequest> message;
  std::optional<SaveDialogRequest> save;
  std::optional<int> exit_code;

  WindowOps ops() {
    return WindowOps{
        .message =
            [this](MessageDialogRequest r, Reply reply) {
              message = r;
              reply(answer_text(r.cancel_label));
            },
        .open = [this](OpenDialogRequest, Reply reply) { calls.push_back("open"), reply(answer_null()); },
        .save =
            [this](SaveDialogRequest r, Reply reply) {
              save = r;
              reply(answer_text("/tmp/chosen.md"));
            },
        .open_url =
            [this](const std::string& url) -> Status {
              calls.push_back("open_url " + url);
              return {};
            },
        .exit = [this](int code) { exit_code = code; },
        .restart = {},
    };
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  AppContext context = build_app_context(embedded_page());
  FakeWindow window;
  Bridge bridge{.context = &context, .state = std::make_shared<AppState>(), .window = window.ops()};

  // The answer, which every case must give exactly once and before returning.
  Answer send(std::string_view text, const Caller& caller = PAGE) {
    int answers = 0;
    Answer out = fail("no answer");
    handle_page_message(bridge, text, caller, [&](Answer a) {
      ++answers;
      out = std::move(a);
    });
    EXPECT_EQ(answers, 1) << text;
    return out;
  }
};

TEST_F(BridgeTest, RoutesByNameAndGivesTheExactTexts) {
  struct Case {
    const char* message;
    Answer expected;
  };
  const Case cases[] = {
      {R"({"cmd":"plugin:app|version","args":{}})", std::string(R"("0.1.3")")},
      {R"({"cmd":"plugin:app|name"})", std::string(R"("Quarl Tunedesk")")},
      {R"({"cmd":"plugin:window|title","args":null})", std::string(R"("Quarl Tunedesk")")},
      {R"({"cmd":"Run_Scan","args":{}})", fail("Command Run_Scan not found")},
      {R"({"cmd":"plugin:dialog|confirm","args":{}})", fail("Command plugin:dialog|confirm not allowed by ACL")},
      {R"({"cmd":"plugin:window|set_title","args":{"title":"x"}})",
       fail("Command plugin:window|set_title not allowed by ACL")},
      // Allowed but not carried out here: the page learns so instead of waiting.
      {R"({"cmd":"plugin:menu|new","args":{}})", fail("plugin:menu|new is not available in Quarl Tunedesk")},
      {R"({"cmd":"plugin:updater|download_and_install"})",
       fail("plugin:updater|download_and_install is not available in Quarl Tunedesk")},
      {R"({"cmd":"plugin:process|restart"})", fail("plugin:process|restart is not available in Quarl Tunedesk")},
      {R"({"cmd":"plugin:dialog|message","args":{}})",
       fail("invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing "
            "required key message")},
      {R"({"cmd":"plugin:dialog|message","args":{"message":"m","kind":"question"}})",
       fail("invalid args `kind` for command `plugin:dialog|message`: unknown variant `question`, expected one of "
            "`info`, `warning`, `error`")},
      {R"({"cmd":"plugin:process|exit","args":{"code":"3"}})",
       fail("invalid args `code` for command `plugin:process|exit`: invalid type: string \"3\", expected i64")},
      {R"({"cmd":"plugin:process|exit","args":{"code":4294967296}})",
       fail("invalid args `code` for command `plugin:process|exit`: the exit code must fit in 32 bits")},
      {R"({"cmd":"plugin:opener|open_url","args":{"url":"file:///etc/passwd"}})",
       fail("Not allowed to open url file:///etc/passwd: only http, https, mailto and tel addresses are opened")},
      {R"([1,2])", fail("invalid request: expected an object with a string `cmd`")},
      {R"({"cmd":"list_connections","args":[]})", fail("invalid request: `args` must be an object")},
      {R"({"cmd":)", fail("invalid request: EOF while parsing a value at line 1 column 7")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(send(c.message), c.expected);
  }
  EXPECT_TRUE(window.calls.empty()) << "a refused request reached the window";
}

TEST_F(BridgeTest, OnlyTheAppsOwnPageInWindowMainIsHeard) {
  const std::string text = R"({"cmd":"plugin:app|version","args":{}})";
  for (const Caller caller : {Caller{.window = "main", .page_url = "https://example.org/"},
                              Caller{.window = "main", .page_url = "tunedesk://localhost.example.org/"},
                              Caller{.window = "main", .page_url = ""},
                              Caller{.window = "other", .page_url = "tunedesk://localhost/index.html"}}) {
    SCOPED_TRACE(std::string(caller.window) + " " + std::string(caller.page_url));
    EXPECT_THAT(send(text, caller),
                HasError("Messages are accepted only from the page of Quarl Tunedesk, not from " +
                         std::string(caller.page_url)));
  }
  // Named commands too: nothing from another page reaches the table.
  EXPECT_THAT(send(R"({"cmd":"list_connections","args":{}})", {.window = "main", .page_url = "https://example.org/"}),
              HasError("Messages are accepted only from the page of Quarl Tunedesk, not from https://example.org/"));
}

TEST_F(BridgeTest, NamedCommandsAnswerAsTheCommandLayerDoes) {
  bridge.state->config_dir = "/nonexistent/for/this/test";
  const std::string line = R"({"cmd":"analyse_snapshot_file","args":{"path":"/nonexistent/x.json"}})";
  const std::string expected = answer_request_line(bridge.state, line);
  EXPECT_EQ(answer_envelope(send(line)), expected);
  // Before set-up the table itself answers that the state is missing.
  bridge.state = nullptr;
  EXPECT_THAT(send(R"({"cmd":"export_snapshot","args":{"id":"00000000-0000-0000-0000-000000000000","path":"/x"}})"),
              HasError(state_not_managed_text("export_snapshot")));
}

TEST_F(BridgeTest, DialogsGetThePagesArgumentsAndAnswerTheChoice) {
  EXPECT_THAT(send(R"({"cmd":"plugin:dialog|message","args":{"message":"Apply it?","title":"Apply fix",
                   "kind":"warning","okLabel":"Apply","cancelLabel":"Keep"}})"),
              HasValue(std::string(R"("Keep")")));
  ASSERT_TRUE(window.message);
  EXPECT_EQ(window.message->message, "Apply it?");
  EXPECT_EQ(window.message->title, "Apply fix");
  EXPECT_EQ(window.message->kind, "warning");
  EXPECT_EQ(window.message->ok_label, "Apply");

  EXPECT_THAT(send(R"({"cmd":"plugin:dialog|save","args":{"filters":[{"name":"Markdown","extensions":["md"]}],
                   "defaultPath":"report.md"}})"),
              HasValue(std::string(R"("/tmp/chosen.md")")));
  ASSERT_TRUE(window.save);
  ASSERT_EQ(window.save->filters.size(), 1u);
  EXPECT_EQ(window.save->filters[0].name, "Markdown");
  EXPECT_EQ(window.save->filters[0].extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(window.save->default_path, "report.md");

  EXPECT_THAT(send(R"({"cmd":"plugin:dialog|save","args":{"filters":[{"name":"Markdown"}]}})"),
              HasError("invalid args `filters` for command `plugin:dialog|save`: missing field `extensions`"));
}

TEST_F(BridgeTest, ExitAndLinksReachTheWindow) {
  EXPECT_THAT(send(R"({"cmd":"plugin:process|exit","args":{"code":3}})"), HasValue(std::string("null")));
  EXPECT_EQ(window.exit_code, 3);
  EXPECT_THAT(send(R"({"cmd":"plugin:process|exit"})"), HasValue(std::string("null")));
  EXPECT_EQ(window.exit_code, 0);
  EXPECT_THAT(send(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.org/x"}})"),
              HasValue(std::string("null")));
  EXPECT_THAT(window.calls, ::testing::ElementsAre("open_url https://example.org/x"));
}

TEST(OpenUrl, OnlyWebAndContactAddressesLeaveTheProgram) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/x", true},
      {"HTTP://example.org", true},
      {"http://127.0.0.1:8080/a?b#c", true},
      {"mailto:someone@example.org", true},
      {"tel:+441234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"tunedesk://localhost/index.html", false},
      {"https:example.org", false},
      {"https://", false},
      {"https:///path", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--flag", false},
      {"mailto:", false},
      {"example.org", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Status s = check_open_url(c.url);
    if (c.allowed) {
      EXPECT_THAT(s, IsOk());
    } else {
      EXPECT_THAT(s, HasError("Not allowed to open url " + std::string(c.url) +
                              ": only http, https, mailto and tel addresses are opened"));
    }
  }
}

}  // namespace
}  // namespace td::shell
