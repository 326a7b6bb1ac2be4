/*
 * Tests the path of a page message through the bridge: the caller is checked, the message parsed,
 * the name looked up, the arguments read, and one answer handed to a callback. Without a runner,
 * answers in the first fixture come before the call returns. With the in-order runner or the
 * updater they can come from other threads, so those tests guard shared data with a mutex and wait
 * with a time limit. Fake window functions record what reached them, and a scripted local server
 * plays the update feed. The last tests check the helpers for escaping, time-outs and links
 * directly.
 */
#include "shell/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "platform/files.h"
#include "shell/page.h"
#include "shell/signing_fixtures.h"
#include "support/files.h"
#include "support/http_stand_in.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td::shell {
namespace {

using td::testing::HasError;
using td::testing::HasValue;
using td::testing::IsOk;
using td::testing::StandInReply;

// The one caller that the bridge hears: the right window name together with the app's own page
// address.
constexpr Caller PAGE{.window = "main", .page_url = "tunedesk://localhost/index.html"};

// A window that records what it was asked and answers the dialogs at once.
struct FakeWindow {
  std::vector<std::string> calls;
  std::optional<MessageDialogRequest> message;
  std::optional<SaveDialogRequest> save;
  std::optional<int> exit_code;

  // The functions hold `this`, so the fake must outlive the bridge and must not be moved.
  // `restart` is left empty, and the bridge then answers that the operation is not available.
  WindowOps ops() {
    return WindowOps{
        .message =
            [this](MessageDialogRequest r, Reply reply) {
              // Recorded first, then answered with the cancel label, as if the user had declined.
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
  // Declared before `bridge`, which takes its address and the window's functions. Members are
  // built in this order and destroyed in reverse, so both outlive the bridge.
  AppContext context = build_app_context(embedded_page());
  FakeWindow window;
  Bridge bridge{.context = &context, .state = std::make_shared<AppState>(), .window = window.ops()};

  // The answer, which every case must give exactly once and before returning.
  Answer send(std::string_view text, const Caller& caller = PAGE) {
    int answers = 0;
    // Stays in place if no answer comes, so the caller compares against a readable text.
    Answer out = fail("no answer");
    // The callback writes to locals by reference. That holds only because the answer comes before
    // this call returns; a test that sets a runner must not use this helper.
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
  // Missing and null `args` both count as none. Names are matched with their case, so `Run_Scan`
  // is unknown. Refusal by the allow-list comes before any look at the arguments, and `rid` is
  // read before `onEvent`, so a call without `rid` names that one. 4294967296 is 2^32, one more
  // than 32 bits can hold. In the last row the text ends after its seventh character, hence column
  // 7.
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
      {R"({"cmd":"plugin:updater|download"})", fail("plugin:updater|download is not available in Quarl Tunedesk")},
      {R"({"cmd":"plugin:updater|download_and_install","args":{"onEvent":1}})",
       fail("invalid args `rid` for command `plugin:updater|download_and_install`: command "
            "plugin:updater|download_and_install missing required key rid")},
      {R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1}})",
       fail("invalid args `onEvent` for command `plugin:updater|download_and_install`: command "
            "plugin:updater|download_and_install missing required key onEvent")},
      {R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1,"onEvent":1}})",
       fail("No update is known under rid 1; check for updates again.")},
      {R"({"cmd":"plugin:updater|check","args":{"timeout":-1}})",
       fail("invalid args `timeout` for command `plugin:updater|check`: the time-out must be 0 or more milliseconds")},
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
  // The table has no row that may open a dialog or a link, so a single recorded call means that a
  // check came too late.
  EXPECT_TRUE(window.calls.empty()) << "a refused request reached the window";
}

TEST_F(BridgeTest, OnlyTheAppsOwnPageInWindowMainIsHeard) {
  const std::string text = R"({"cmd":"plugin:app|version","args":{}})";
  // Each caller differs from PAGE in one field. The second address begins with the app's own
  // scheme and host name, so a plain prefix comparison would let it in.
  for (const Caller caller : {Caller{.window = "main", .page_url = "https://example.org/"},
                              Caller{.window = "main", .page_url = "tunedesk://localhost.example.org/"},
                              Caller{.window = "main", .page_url = ""},
                              Caller{.window = "other", .page_url = "tunedesk://localhost/index.html"}}) {
    SCOPED_TRACE(std::string(caller.window) + " " + std::string(caller.page_url));
    // A plug-in operation gets the allow-list's refusal, a named command or a broken message the
    // bridge's own: nothing from another window or page reaches the table.
    EXPECT_THAT(send(text, caller), HasError("Command plugin:app|version not allowed by ACL"));
    EXPECT_THAT(send(R"({"cmd":"plugin:process|exit","args":{"code":3}})", caller),
                HasError("Command plugin:process|exit not allowed by ACL"));
    EXPECT_THAT(send(R"({"cmd":"list_connections","args":{}})", caller),
                HasError("Messages are accepted only from the page of Quarl Tunedesk, not from " +
                         std::string(caller.page_url)));
    // The text is broken, yet the answer speaks of the sender: the caller is judged before a parse
    // error is reported.
    EXPECT_THAT(send(R"({"cmd":)", caller),
                HasError("Messages are accepted only from the page of Quarl Tunedesk, not from " +
                         std::string(caller.page_url)));
  }
  EXPECT_TRUE(window.calls.empty());
  // The exit request above must have been refused before the window's function ran.
  EXPECT_FALSE(window.exit_code.has_value());
}

TEST_F(BridgeTest, NamedCommandsAnswerAsTheCommandLayerDoes) {
  // A folder that does not exist keeps the command away from any real settings.
  bridge.state->config_dir = "/nonexistent/for/this/test";
  const std::string line = R"({"cmd":"analyse_snapshot_file","args":{"path":"/nonexistent/x.json"}})";
  // The same line goes to the command layer directly. The bridge's answer, put in an envelope,
  // must give the same text, errors included.
  const std::string expected = answer_request_line(bridge.state, line);
  EXPECT_EQ(answer_envelope(send(line)), expected);
  // Before set-up the table itself answers that the state is missing.
  bridge.state = nullptr;
  // Only the state is gone; the command is still found, and its answer names the command that
  // needed it.
  EXPECT_THAT(send(R"({"cmd":"export_snapshot","args":{"id":"00000000-0000-0000-0000-000000000000","path":"/x"}})"),
              HasError(state_not_managed_text("export_snapshot")));
}

// The window's way: the table's inline commands run on the in-order runner, so a command held up by
// its files leaves the main loop turning, and the commands sent after it still answer after it: the
// list asked for after a save holds the saved connection.
TEST_F(BridgeTest, FileCommandsAnswerOffTheMainLoopAndInTheOrderSent) {
  td::testing::TempFolder config("bridge-in-order");
  bridge.state->config_dir = config.path();
  // With a runner set, commands are queued instead of run inside the call, so `send` cannot be
  // used in this test.
  bridge.in_order = std::make_shared<InOrderRunner>();
  // Another process's hold on the connections folder: the save waits until the test lets go.
  auto held = platform::lock_folder(config.path());
  // Checked before the releasing thread starts. From there until the join nothing may return
  // early, because destroying a joinable thread ends the process.
  ASSERT_THAT(held, IsOk());

  // Shared by the loop's callbacks and the thread that answers. The mutex guards the ticks, the
  // answers and the tick noted at each answer.
  struct Run {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::mutex mutex;
    int ticks = 0;
    std::promise<void> loop_turned;
    std::vector<std::pair<std::string, Answer>> answers;
    std::vector<int> ticks_at_answer;
    const Bridge* bridge = nullptr;
  } run;
  run.bridge = &bridge;
  // Takes over the future and holds the lock by reference. Assigning an empty lock gives up the
  // folder, which lets the waiting save go on.
  std::thread releaser([&held, turned = run.loop_turned.get_future()] {
    // Let go once the loop has turned five times; after two seconds anyway, so a bridge that holds
    // the loop fails the test instead of hanging it.
    (void)turned.wait_for(std::chrono::seconds(2));
    *held = platform::FolderLock{};
  });

  // The order carries the test: each reading command follows the command that writes what it
  // reads, so one that overtook its writer would show the old value.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"save_connection", R"({"cmd":"save_connection","args":{"profile":{"id":"00000000-0000-0000-0000-000000000000",
        "name":"Shop","engine":"postgres","host":"db.internal","port":5432,"database":"shop","username":"app",
        "encrypt":false,"trust_server_certificate":false,"environment":"development","allow_apply":false,
        "query_timeout_seconds":30},"password":null}})"},
      {"list_connections", R"({"cmd":"list_connections","args":{}})"},
      {"ai_set_source", R"({"cmd":"ai_set_source","args":{"source":"own_key"}})"},
      {"ai_source", R"({"cmd":"ai_source","args":{}})"},
  };
  const auto send_all = [&run, &sent] {
    for (const auto& [name, text] : sent) {
      // The init-capture gives the callback its own copy of the name, and the total tells it which
      // answer is the last.
      handle_page_message(*run.bridge, text, PAGE, [&run, name = name, total = sent.size()](Answer a) {
        // The answer may arrive on the runner's thread while the timer counts on the main one.
        const std::lock_guard lock(run.mutex);
        run.answers.emplace_back(name, std::move(a));
        run.ticks_at_answer.push_back(run.ticks);
        // The last answer ends the loop. GLib allows this call from a thread other than the one
        // running the loop.
        if (run.answers.size() == total) g_main_loop_quit(run.loop);
      });
    }
  };
  using SendAll = decltype(send_all);
  // Sends from inside the running loop, as a window would. A bridge that worked inline would block
  // this callback, and the timer below could not tick. The callback gets a pointer to the local
  // `send_all`, which lives until the loop has ended.
  g_idle_add_once([](gpointer data) { (*static_cast<const SendAll*>(data))(); },
                  const_cast<void*>(static_cast<const void*>(&send_all)));
  // Ticks every 10 ms, so the fifth comes after about 50 ms, well within the releaser's two
  // seconds.
  const guint timer = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        const std::lock_guard lock(r->mutex);
        // Compared for equality because a promise can be set only once; a sixth tick with `>=`
        // would throw.
        if (++r->ticks == 5) r->loop_turned.set_value();
        return G_SOURCE_CONTINUE;
      },
      &run);
  bool timed_out = false;
  std::pair<Run*, bool*> limit_data{&run, &timed_out};
  // Ends the loop when an answer is missing, so the test fails on the count below instead of
  // hanging.
  const guint limit = g_timeout_add_seconds(
      30,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<std::pair<Run*, bool*>*>(data);
        *d->second = true;
        g_main_loop_quit(d->first->loop);
        return G_SOURCE_REMOVE;
      },
      &limit_data);
  g_main_loop_run(run.loop);
  g_source_remove(timer);
  // A source that has fired and returned G_SOURCE_REMOVE is already gone, and removing it again
  // would make GLib complain.
  if (!timed_out) g_source_remove(limit);
  // The thread refers to `held`, so it has to end before this function does.
  releaser.join();
  g_main_loop_unref(run.loop);

  const std::lock_guard lock(run.mutex);
  // Stops here when answers are missing, because the checks below index into the list.
  ASSERT_EQ(run.answers.size(), sent.size()) << "not every command answered within 30 s";
  std::vector<std::string> order;
  for (const auto& [name, answer] : run.answers) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"save_connection", "list_connections", "ai_set_source", "ai_source"}));
  // The save can answer only once the folder is let go. On a turning loop that happens after the
  // fifth tick; on a blocked one it happens after two seconds, with fewer ticks counted.
  EXPECT_GE(run.ticks_at_answer.front(), 5) << "the main loop stood still while the save waited for its folder";
  ASSERT_THAT(run.answers[0].second, IsOk());
  const auto saved = json::parse_value(*run.answers[0].second);
  ASSERT_THAT(saved, IsOk());
  ASSERT_NE(saved->find("id"), nullptr);
  // An error is replaced by a JSON null, which has no items, so the next check fails and prints
  // the error text.
  const auto listed = json::parse_value(run.answers[1].second.value_or("null"));
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->items.size(), 1u) << run.answers[1].second.value_or(run.answers[1].second.error());
  // The saved connection and the listed one must carry the same id, which shows that the list was
  // read after the save.
  EXPECT_EQ(listed->items[0].find("id")->text, saved->find("id")->text);
  // A command with nothing to return answers JSON null, and the next answer shows the value it
  // stored.
  EXPECT_THAT(run.answers[2].second, HasValue(std::string("null")));
  EXPECT_THAT(run.answers[3].second, HasValue(std::string(R"("own_key")")));
}

TEST_F(BridgeTest, DialogsGetThePagesArgumentsAndAnswerTheChoice) {
  // The fake replies with the cancel label, so `Keep` comes back as a JSON string. This also shows
  // that the page's `cancelLabel` reached the window.
  EXPECT_THAT(send(R"({"cmd":"plugin:dialog|message","args":{"message":"Apply it?","title":"Apply fix",
                   "kind":"warning","okLabel":"Apply","cancelLabel":"Keep"}})"),
              HasValue(std::string(R"("Keep")")));
  // The optional is read right below, so an unset one has to stop the test.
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

  // A filter without its extensions is refused, and the text names the argument as well as the
  // missing field.
  EXPECT_THAT(send(R"({"cmd":"plugin:dialog|save","args":{"filters":[{"name":"Markdown"}]}})"),
              HasError("invalid args `filters` for command `plugin:dialog|save`: missing field `extensions`"));
}

TEST_F(BridgeTest, ExitAndLinksReachTheWindow) {
  EXPECT_THAT(send(R"({"cmd":"plugin:process|exit","args":{"code":3}})"), HasValue(std::string("null")));
  EXPECT_EQ(window.exit_code, 3);
  EXPECT_THAT(send(R"({"cmd":"plugin:process|exit"})"), HasValue(std::string("null")));
  // The earlier request left 3 here, so a 0 proves that the second one reached the window and that
  // a missing code means 0.
  EXPECT_EQ(window.exit_code, 0);
  EXPECT_THAT(send(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.org/x"}})"),
              HasValue(std::string("null")));
  // Exactly one entry, with the address passed on unchanged.
  EXPECT_THAT(window.calls, ::testing::ElementsAre("open_url https://example.org/x"));
}

// The updater's operations answer from threads of their own; the page's channel gets each event.
class BridgeUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands for the installed program; the tests read it back to see whether an install replaced
    // it.
    std::ofstream(installed, std::ios::binary) << OLD;
    bridge.updater = UpdaterBinding{
        .endpoints = {server.base_url() + "/latest.json"},
        .policy = {.pubkey = testing::to_base64(testing::signing_fixture("test.pub")), .allow_loopback_http = true},
        .target = {.os = "linux", .arch = "x86_64", .installer = "exe"},
        .executable = installed,
        .send_event =
            [this](std::int64_t channel, std::string event) {
              const std::lock_guard lock(mutex);
              events.push_back(std::to_string(channel) + " " + event);
            },
    };
  }

  Answer send_and_wait(const std::string& text) {
    // The callback shares ownership of the promise, so an answer after the time limit still has a
    // valid object to write to.
    auto answered = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = answered->get_future();
    handle_page_message(bridge, text, PAGE, [answered](Answer a) { answered->set_value(std::move(a)); });
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer within 30 s");
    return answer.get();
  }

  // The signature is the same for every version, as it covers the package's bytes; an install
  // passes only if the server then sends `package.bin`.
  std::string feed(const std::string& version) const {
    return R"({"version":")" + version + R"(","notes":"Faster scans","platforms":{"linux-x86_64":{"url":")" +
           server.base_url() + R"(/pkg","signature":")" +
           testing::to_base64(testing::signing_fixture("package.bin.minisig")) + R"("}}})";
  }

  static constexpr std::string_view OLD = "#!/bin/sh\necho 0.1.3\n";
  AppContext context = build_app_context(embedded_page());
  td::testing::HttpStandIn server;
  td::testing::TempFolder folder{"bridge-updater"};
  // Initialized from `folder`, which therefore has to be declared first.
  std::filesystem::path installed = folder.path() / "quarl-tunedesk";
  Bridge bridge{.context = &context, .state = std::make_shared<AppState>(), .window = {}};
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(BridgeUpdaterTest, CheckHandsOutTheLastUpdateAndInstallStreamsItsEvents) {
  const std::string package = testing::signing_fixture("package.bin");
  // Replies are used up in order: three checks, then the package. The refused install of rid 1
  // must not reach the server, or it would take the package reply meant for rid 2.
  server.script({StandInReply::json(200, feed("0.1.3")), StandInReply::json(200, feed("0.2.0")),
                 StandInReply::json(200, feed("0.2.1")),
                 StandInReply{.status = 200, .content_type = "application/octet-stream", .body_parts = {package}}});
  const std::string check = R"({"cmd":"plugin:updater|check","args":{"timeout":15000}})";
  // The feed offers the version already running, so there is no update and the answer is null.
  EXPECT_THAT(send_and_wait(check), HasValue(std::string("null")));
  // The first update found gets rid 1. The feed has no date, which is answered as an empty string.
  EXPECT_THAT(send_and_wait(check), HasValue(std::string(R"({"rid":1,"version":"0.2.0","currentVersion":"0.1.3",)"
                                                         R"("notes":"Faster scans","date":""})")));
  EXPECT_THAT(send_and_wait(check), HasValue(std::string(R"({"rid":2,"version":"0.2.1","currentVersion":"0.1.3",)"
                                                         R"("notes":"Faster scans","date":""})")));
  // Only the last check's handle is kept.
  EXPECT_THAT(send_and_wait(R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1,"onEvent":7}})"),
              HasError("No update is known under rid 1; check for updates again."));
  // A refused rid must leave the program untouched.
  EXPECT_EQ(td::testing::read_file_bytes(installed), OLD);

  EXPECT_THAT(send_and_wait(R"({"cmd":"plugin:updater|download_and_install","args":{"rid":2,"onEvent":7}})"),
              HasValue(std::string("null")));
  EXPECT_EQ(td::testing::read_file_bytes(installed), package);
  // The events were added under this lock from another thread.
  const std::lock_guard lock(mutex);
  // One start, at least one progress event and one finish; the checks below rely on the list not
  // being empty.
  ASSERT_GE(events.size(), 3u);
  // The leading 7 is the channel number that the page passed as `onEvent`.
  EXPECT_EQ(events.front(), R"(7 {"event":"Started","data":{"contentLength":)" + std::to_string(package.size()) + "}}");
  EXPECT_EQ(events.back(), R"(7 {"event":"Finished"})");
  // Starts at the second event and stops before the last, so it covers just those in between.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_THAT(events[i], ::testing::StartsWith(R"(7 {"event":"Progress")"));
}

TEST_F(BridgeUpdaterTest, AFailedCheckOrInstallAnswersItsTextAndKeepsTheProgram) {
  // The second reply is a body that the feed's signature does not cover, and the third makes a
  // later check fail at the server.
  server.script({StandInReply::json(200, feed("0.2.0")),
                 StandInReply{.status = 200, .content_type = "application/octet-stream", .body_parts = {"tampered"}},
                 StandInReply::json(500, "{}")});
  const std::string check = R"({"cmd":"plugin:updater|check","args":{"timeout":15000}})";
  ASSERT_THAT(send_and_wait(check), IsOk());
  EXPECT_THAT(send_and_wait(R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1,"onEvent":1}})"),
              HasError("the update package does not match its signature"));
  // The signature is checked before the program is replaced, so the old bytes are still there.
  EXPECT_EQ(td::testing::read_file_bytes(installed), OLD);
  // The text names the address and the status, and an earlier successful check does not hide the
  // failure.
  EXPECT_THAT(send_and_wait(check),
              HasError("fetch update feed: " + server.base_url() + "/latest.json: the server answered 500 Internal Server Error"));
}

// What the page parses is the same value; only the characters beyond ASCII are written as escapes.
TEST(EscapeNonAscii, TheTextParsesToTheSameValueInAscii) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // Characters above U+FFFF need two escapes. For U+1F600 the offset 0xF600 splits into 0x3D and
  // 0x200, which gives d83d and de00. Escapes that are already in the text, such as the quoted
  // quotes, must not be escaped again.
  const Case cases[] = {
      {"ASCII stays", R"({"ok":true,"value":"plain \"quoted\" \\ \n"})", R"({"ok":true,"value":"plain \"quoted\" \\ \n"})"},
      {"two-byte", "{\"ok\":true,\"value\":\"caf\xc3\xa9\"}", R"({"ok":true,"value":"caf\u00e9"})"},
      {"three-byte", "[\"\xe2\x80\x9c" "bloat\xe2\x80\x9d \xe2\x80\xa6\"]", R"(["\u201cbloat\u201d \u2026"])"},
      {"beyond U+FFFF", "\"\xf0\x9f\x98\x80 and \xc3\xa9\"", R"("\ud83d\ude00 and \u00e9")"},
      {"first and last byte", "\"\xc3\xa9\"", R"("\u00e9")"},
      // Not UTF-8 (a stray continuation byte): left for the web view to judge, as before.
      {"not UTF-8", "\"caf\x80\xc3\xa9\"", "\"caf\x80\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function changes its argument in place, and the original is still needed for the
    // comparison below.
    std::string text = c.text;
    escape_non_ascii(text);
    EXPECT_EQ(text, c.escaped);
    const auto before = json::parse_value(c.text);
    // Skips a row whose original does not parse, since it has no value to compare with.
    if (before) {
      EXPECT_EQ(json::parse_value(text), before);
    }
  }
}

TEST(CheckTimeout, AbsentIsAMinuteAndTheLongestIsADay) {
  using std::chrono::milliseconds;
  struct Case {
    const char* request;
    milliseconds want;
  };
  // Null counts as absent, but 0 is a value of its own and does not turn into the default. The
  // last number still fits in 64 bits, so it is read and then held to a day: 24 * 60 * 60 * 1000 =
  // 86400000 ms.
  const Case cases[] = {
      {R"({"cmd":"plugin:updater|check"})", milliseconds(60'000)},
      {R"({"cmd":"plugin:updater|check","args":{"timeout":null}})", milliseconds(60'000)},
      {R"({"cmd":"plugin:updater|check","args":{"timeout":0}})", milliseconds(0)},
      {R"({"cmd":"plugin:updater|check","args":{"timeout":15000}})", milliseconds(15'000)},
      // Far past what the clock can add to now.
      {R"({"cmd":"plugin:updater|check","args":{"timeout":9000000000000000000}})", milliseconds(86'400'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto request = read_bridge_request(c.request);
    // Reading the arguments needs a parsed request, so a parse error stops the test here.
    ASSERT_THAT(request, IsOk());
    EXPECT_THAT(read_check_timeout(request->args), HasValue(c.want));
  }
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
      // The refusal repeats the address exactly as it came in, even when it is empty or holds a
      // line break.
      EXPECT_THAT(s, HasError("Not allowed to open url " + std::string(c.url) +
                              ": only http, https, mailto and tel addresses are opened"));
    }
  }
}

TEST(LinkClick, OnlyANewWindowClickWithThePrimaryButtonGoesToTheBrowser) {
  constexpr std::string_view WEB = "https://example.org/x";
  struct Case {
    const char* name;
    LinkClick click;
    bool opens;
  };
  // A link opens when button 1 was used, a new window was asked for (by the target, Ctrl or
  // Shift), neither Alt nor Meta was held, and the address is of an allowed kind. Fields left out
  // of a row keep their defaults, so each refused row shows one condition that fails. Button 0
  // marks a request that no click caused.
  const Case cases[] = {
      {"target _blank", {.url = WEB, .new_window = true, .button = 1}, true},
      {"Ctrl held", {.url = WEB, .button = 1, .ctrl = true}, true},
      {"Shift held", {.url = WEB, .button = 1, .shift = true}, true},
      {"mailto in a new window", {.url = "mailto:someone@example.org", .new_window = true, .button = 1}, true},
      {"a plain click stays blocked", {.url = WEB, .button = 1}, false},
      {"middle button", {.url = WEB, .new_window = true, .button = 2}, false},
      {"Alt held", {.url = WEB, .new_window = true, .button = 1, .alt = true}, false},
      {"Meta held", {.url = WEB, .button = 1, .ctrl = true, .meta = true}, false},
      {"not a click (window.open)", {.url = WEB, .new_window = true, .button = 0}, false},
      {"a file address", {.url = "file:///etc/passwd", .new_window = true, .button = 1}, false},
      {"a script address", {.url = "javascript:alert(1)", .button = 1, .ctrl = true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(opens_in_browser(c.click), c.opens);
  }
}

}  // namespace
}  // namespace td::shell
