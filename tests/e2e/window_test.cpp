// The real program in its window, under an X server of its own.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desk/dispatch.h"
#include "profiles/passwords.h"
#include "profiles/store.h"
#include "e2e/harness.h"
#include "json/value.h"
#include "shell/signing_fixtures.h"
#include "support/files.h"
#include "support/http_stand_in.h"
#include "support/matchers.h"

namespace td::e2e {
namespace {

namespace fs = std::filesystem;
using td::testing::HasValue;
using td::testing::IsOk;
using ::testing::HasSubstr;

constexpr const char* TITLE = "Quarl Tunedesk";

// The window's size settles a moment after a request; read it until it is `want` or time is up.
Geometry settled_geometry(const Env& env, const std::string& window, Geometry want) {
  Geometry g;
  for (int i = 0; i < 50; ++i) {
    auto read = window_geometry(env, window);
    if (read) g = *read;
    if (g.width == want.width && g.height == want.height) break;
    std::this_thread::sleep_for(100ms);
  }
  return g;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TD_REQUIRE_E2E(); }

  // Starts the test program under WebKitWebDriver; the page has loaded when it returns.
  Driver start() {
    auto driver = Driver::start(desk);
    if (!driver) throw std::runtime_error(driver.error());
    return std::move(*driver);
  }

  // Runs the release program straight, with the desk's environment.
  Process run_release(const Env& env) {
    auto p = start_program(release_program(), env, desk.root() / "out");
    if (!p) throw std::runtime_error(p.error());
    return std::move(*p);
  }

  Desk desk;
};

TEST_F(WindowTest, OpensAtItsSizeWithItsTitleAndKeepsItsMinimum) {
  Driver driver = start();
  const auto window = find_window(desk.env, TITLE);
  ASSERT_THAT(window, IsOk());
  EXPECT_THAT(window_name(desk.env, *window), HasValue(std::string(TITLE)));
  const Geometry opened = settled_geometry(desk.env, *window, {1280, 860});
  EXPECT_EQ(opened.width, 1280);
  EXPECT_EQ(opened.height, 860);

  ASSERT_THAT(driver.set_window_size(600, 400), IsOk());
  const Geometry small = settled_geometry(desk.env, *window, {940, 620});
  EXPECT_EQ(small.width, 940);
  EXPECT_EQ(small.height, 620);
}

// The embedded page is the real one (not the stand-in of builds without the page): its first view
// is the welcome form, drawn in the window.
TEST_F(WindowTest, TheWelcomeFormShowsOnAFreshStart) {
#ifndef TD_E2E_REAL_PAGE
  GTEST_SKIP() << "this build embeds the stand-in page";
#endif
  Driver driver = start();
  EXPECT_THAT(driver.shown_text("main .empty h1"), HasValue(std::string(TITLE)));
  EXPECT_THAT(driver.shown_text("main .empty button.primary"), HasValue(std::string("New connection")));
  // The frame after the form's is on the screen.
  ASSERT_THAT(driver.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(null)));"), IsOk());
  const auto window = find_window(desk.env, TITLE);
  ASSERT_THAT(window, IsOk());
  EXPECT_THAT(save_screenshot(desk.env, *window, artefacts() / "main-window.png"), IsOk());
}

// A connection entered through the form lands in connections.json, its password in the keychain
// and nowhere else.
TEST_F(WindowTest, AConnectionSavedThroughTheFormIsStoredWithItsPasswordInTheKeychain) {
#ifndef TD_E2E_REAL_PAGE
  GTEST_SKIP() << "this build embeds the stand-in page";
#endif
  ASSERT_THAT(desk.start_keyring(), IsOk());
  Driver driver = start();
  ASSERT_THAT(driver.shown_text("main .empty h1"), IsOk());
  ASSERT_THAT(driver.click("main .empty button.primary"), IsOk());
  ASSERT_THAT(driver.shown_text("form.form h2"), HasValue(std::string("New connection")));
  const std::string password = "s3cret \"pass\"";
  struct Field {
    const char* name;
    std::string text;
  };
  for (const Field& f : {Field{"name", "Orders staging"}, Field{"host", "db01.corp.local"}, Field{"port", "6543"},
                         Field{"database", "orders"}, Field{"username", "reviewer"}, Field{"password", password}}) {
    SCOPED_TRACE(f.name);
    ASSERT_THAT(driver.fill(std::string("form.form input[name=") + f.name + "]", f.text), IsOk());
  }
  ASSERT_THAT(driver.click("form.form button[type=submit]"), IsOk());
  // The page lists the saved connection once the core has answered.
  const auto outcome = driver.execute_async(
      "const until = Date.now() + 20000;\n"
      "(function poll() {\n"
      "  const entry = document.querySelector('nav[aria-label=Connections] button .name');\n"
      "  if (entry) return done(entry.textContent);\n"
      "  if (Date.now() > until) return done('nothing listed; the page shows: ' + document.body.innerText);\n"
      "  setTimeout(poll, 100);\n"
      "})();");
  ASSERT_THAT(outcome, IsOk());
  EXPECT_EQ(outcome->text, "Orders staging");

  const fs::path config = desk.config_home() / "io.quarl.tunedesk";
  const auto saved = list_connections(config);
  ASSERT_THAT(saved, IsOk());
  ASSERT_EQ(saved->size(), 1u);
  const ConnectionProfile& p = saved->front();
  EXPECT_EQ(p.name, "Orders staging");
  EXPECT_EQ(p.engine, Engine::postgres);
  EXPECT_EQ(p.host, "db01.corp.local");
  EXPECT_EQ(p.port, 6543);
  EXPECT_EQ(p.database, "orders");
  EXPECT_EQ(p.username, "reviewer");
  EXPECT_NE(p.id, Uuid{}) << "the core gives a new connection its id";
  EXPECT_THAT(td::testing::read_file_bytes(profiles_path(config)), ::testing::Not(HasSubstr("s3cret")));

  // The desk's keychain, read as the program would.
  ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", desk.env.at("DBUS_SESSION_BUS_ADDRESS").c_str(), 1), 0);
  EXPECT_THAT(read_password(p.id), HasValue(std::optional<std::string>(password)));
}

TEST_F(WindowTest, ThePagesChannelAnswersEveryNameWithItsEnvelope) {
  // A configuration base that does not exist yet: start-up makes it before any answer.
  const fs::path base = desk.root() / "fresh/config";
  desk.env["XDG_CONFIG_HOME"] = base.string();
  Driver driver = start();

  const fs::path config = base / "io.quarl.tunedesk";
  auto state = std::make_shared<AppState>();
  state->config_dir = config;
  struct Case {
    const char* cmd;
    std::string expected;
  };
  const Case cases[] = {
      // The first answer: the folder must already be there.
      {"list_connections", answer_request_line(state, R"({"cmd":"list_connections","args":{}})")},
      {"plugin:app|version", R"({"ok":true,"value":"0.1.3"})"},
      {"plugin:window|title", R"({"ok":true,"value":"Quarl Tunedesk"})"},
      {"Run_Scan", R"({"ok":false,"error":"Command Run_Scan not found"})"},
      {"plugin:dialog|confirm", R"({"ok":false,"error":"Command plugin:dialog|confirm not allowed by ACL"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_THAT(driver.invoke(c.cmd), HasValue(c.expected));
    if (std::string_view(c.cmd) == "list_connections") {
      struct stat st{};
      ASSERT_EQ(::stat(config.c_str(), &st), 0) << "no configuration folder once a command answered";
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
}

// A long answer is held by the program and read by the page piece by piece, so that no turn of the
// main loop hands WebKit more than one piece. A tiny piece size makes a short answer take that road.
TEST_F(WindowTest, ALongAnswerReachesThePageInPiecesThatJoinIntoItsEnvelope) {
  desk.env["TD_TEST_ANSWER_PIECE"] = "8";
  Driver driver = start();
  const auto read = driver.execute_async(
      "const h = window.webkit.messageHandlers;\n"
      "const piece = (m) => h.tunedesk_piece.postMessage(m);\n"
      "(async () => {\n"
      "  const first = await h.tunedesk.postMessage(JSON.stringify({cmd: 'plugin:window|title', args: {}}));\n"
      "  const parts = [];\n"
      "  for (let i = 0; i < first.pieces; i++) parts.push(await piece([first.answer, i]));\n"
      "  return { pieces: first.pieces, text: parts.join(''),\n"
      "           // Let go with its last piece; other asks match nothing.\n"
      "           again: typeof await piece([first.answer, 0]), unknown: typeof await piece([first.answer + 1, 0]),\n"
      "           notArray: typeof await piece('1,0'), beyond: typeof await piece([first.answer, first.pieces]) };\n"
      "})().then(done, e => done({ error: String(e) }));");
  ASSERT_THAT(read, IsOk());
  const std::string envelope = R"({"ok":true,"value":"Quarl Tunedesk"})";
  const auto member = [&](const char* name) {
    const json::Value* v = read->find(name);
    return v != nullptr ? *v : json::Value{};
  };
  ASSERT_EQ(read->find("error"), nullptr) << member("error").text;
  EXPECT_EQ(member("pieces").u64, (envelope.size() + 7) / 8);
  EXPECT_EQ(member("text").text, envelope);
  for (const char* name : {"again", "unknown", "notArray", "beyond"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(member(name).text, "undefined");
  }
}

TEST_F(WindowTest, StartUpFailuresEndWith101AndOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> unset;
    bool file_in_the_way;
    std::string expected;
  };
  const Case cases[] = {
      {"no display", {"DISPLAY"}, false, "error while running Quarl Tunedesk: cannot open display"},
      {"no config base", {"HOME", "XDG_CONFIG_HOME"}, false,
       "error while running Quarl Tunedesk: no config directory available: unknown path"},
      {"a file where the folder goes", {}, true, "error while running Quarl Tunedesk: create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = desk.env;
    for (const auto& name : c.unset) env.erase(name);
    const fs::path folder = desk.config_home() / "io.quarl.tunedesk";
    fs::remove_all(folder);
    if (c.file_in_the_way) std::ofstream(folder) << "not a folder";
    Process program = run_release(env);
    const auto code = program.wait_for(20s);
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 101);
    const std::string err = program.err();
    EXPECT_THAT(err, ::testing::StartsWith(c.expected));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    fs::remove_all(folder);
  }
}

TEST_F(WindowTest, ClosingTheWindowEndsWith0) {
  Process program = run_release(desk.env);
  const auto window = find_window(desk.env, TITLE);
  ASSERT_THAT(window, IsOk());
  ASSERT_THAT(close_window(desk.env, *window), IsOk());
  EXPECT_EQ(program.wait_for(10s), 0) << program.err();
}

TEST_F(WindowTest, ThePageEndsTheProcessWithItsCode) {
  Driver driver = start();
  // The process may end before the driver hears back from the page, so that call's own answer
  // says nothing; the exit code does.
  (void)driver.invoke_later("exit", "plugin:process|exit", R"({"code":3})");
  EXPECT_EQ(driver.program_exit(10s), 3);
}

// The whole update on the real window: a feed on a loopback stand-in offers 0.2.0, whose package is
// a small program that records how it was started, signed with a key made for this test.
TEST_F(WindowTest, InstallAndRestartReplacesTheProgramAndStartsTheNewOne) {
#ifndef TD_E2E_REAL_PAGE
  GTEST_SKIP() << "this build embeds the stand-in page";
#endif
  // The program runs from a copy, so the install replaces the copy and never the build's own file.
  const fs::path app = desk.root() / "app" / "quarl-tunedesk";
  fs::create_directories(app.parent_path());
  fs::copy_file(test_program(), app);
  const fs::path marker = desk.root() / "restarted";
  const std::string package = "#!/bin/sh\nprintf '%s' \"$*\" > '" + marker.string() + "'\n";

  const td::shell::testing::ThrowawaySigningKey key;
  td::testing::HttpStandIn server;
  const std::string signature = td::shell::testing::to_base64(key.sign(package, "quarl-tunedesk 0.2.0"));
  server.script({td::testing::StandInReply::json(
                     200, R"({"version":"0.2.0","notes":"Faster scans","platforms":{"linux-x86_64":{"url":")" +
                              server.base_url() + R"(/quarl-tunedesk-0.2.0","signature":")" + signature + R"("}}})"),
                 td::testing::StandInReply{.status = 200, .content_type = "application/octet-stream", .body_parts = {package}}});
  desk.env["TD_TEST_UPDATE_FEED"] = server.base_url() + "/latest.json";
  desk.env["TD_TEST_UPDATE_PUBKEY"] = td::shell::testing::to_base64(key.public_key_file());

  auto driver = Driver::start(desk, app.string());
  ASSERT_THAT(driver, IsOk());
  EXPECT_THAT(driver->shown_text(".update-banner .text"),
              HasValue(std::string("Version 0.2.0 is available. You are on 0.1.3.")));
  ASSERT_THAT(driver->click(".update-banner button.primary"), IsOk());
  EXPECT_EQ(driver->program_exit(60s), 0);
  for (int i = 0; i < 200 && td::testing::read_file_bytes(marker).empty(); ++i) std::this_thread::sleep_for(50ms);
  // The new file was started with the old process's arguments.
  EXPECT_EQ(td::testing::read_file_bytes(marker), "--automation");
  EXPECT_EQ(td::testing::read_file_bytes(app), package);
  EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms(0755));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].path, "/latest.json");
  EXPECT_EQ(received[1].path, "/quarl-tunedesk-0.2.0");
}

}  // namespace
}  // namespace td::e2e

namespace td::e2e {
namespace {

TEST_F(WindowTest, ThePageStaysOnItsOwnOrigin) {
  td::testing::HttpStandIn elsewhere;
  elsewhere.script({td::testing::StandInReply::json(200, "{}")});
  Driver driver = start();
  const auto home = driver.page_url();
  ASSERT_THAT(home, IsOk());
  EXPECT_THAT(*home, ::testing::StartsWith("tunedesk://localhost/"));

  // An inline script whose hash the page's policy does not list.
  EXPECT_THAT(driver.execute("const s = document.createElement('script');\n"
                             "s.textContent = 'window.tdInlineRan = true;';\n"
                             "document.body.appendChild(s);\n"
                             "return window.tdInlineRan === true;"),
              HasValue(json::Value{.kind = json::Value::Kind::boolean, .boolean = false}));

  const auto fetched = driver.execute_async("fetch(" + *answer_text(elsewhere.base_url() + "/x") +
                                            ").then(() => done('fetched'), () => done('refused'));");
  ASSERT_THAT(fetched, IsOk());
  EXPECT_EQ(fetched->text, "refused");
  EXPECT_TRUE(elsewhere.received().empty()) << "the request left the page";

  // Leaving by assignment or by a plain link click is dropped natively; the page stays and
  // nothing is handed to the desktop.
  ASSERT_THAT(driver.execute("location.href = 'https://example.org/away'; return null;"), IsOk());
  ASSERT_THAT(driver.execute("const a = document.createElement('a');\n"
                             "a.id = 'td-away'; a.href = 'https://example.org/clicked'; a.textContent = 'away';\n"
                             "document.body.prepend(a);\n"
                             "return null;"),
              IsOk());
  ASSERT_THAT(driver.click("#td-away"), IsOk());
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(driver.page_url(), HasValue(*home));
  EXPECT_TRUE(desk.opened_links().empty()) << "a plain click left the page";

  // A link that asks for a new window goes to the browser instead; the page stays.
  ASSERT_THAT(driver.execute("const a = document.createElement('a');\n"
                             "a.id = 'td-new'; a.href = 'https://example.org/new'; a.target = '_blank';\n"
                             "a.textContent = 'new'; document.body.prepend(a);\n"
                             "return null;"),
              IsOk());
  ASSERT_THAT(driver.click("#td-new"), IsOk());
  for (int i = 0; i < 50 && desk.opened_links().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_THAT(desk.opened_links(), ::testing::ElementsAre("https://example.org/new"));
  EXPECT_THAT(driver.page_url(), HasValue(*home));
  EXPECT_THAT(driver.execute("return document.getElementById('td-away') !== null;"),
              HasValue(json::Value{.kind = json::Value::Kind::boolean, .boolean = true}))
      << "the page was replaced";
}

TEST_F(WindowTest, OnlyWebAndContactAddressesReachTheDesktop) {
  Driver driver = start();
  EXPECT_THAT(driver.invoke("plugin:opener|open_url", R"({"url":"https://example.org/x"})"),
              HasValue(std::string(R"({"ok":true,"value":null})")));
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)"}) {
    SCOPED_TRACE(refused);
    EXPECT_THAT(driver.invoke("plugin:opener|open_url", R"({"url":)" + *answer_text(refused) + "}"),
                HasValue(std::string(R"({"ok":false,"error":"Not allowed to open url )") + refused +
                         R"(: only http, https, mailto and tel addresses are opened"})"));
  }
  // The stand-in handler runs apart from the program; give it a moment.
  for (int i = 0; i < 50 && desk.opened_links().empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_THAT(desk.opened_links(), ::testing::ElementsAre("https://example.org/x"));
}

TEST_F(WindowTest, TheMessageBoxAnswersTheLabelOfTheKeyPressed) {
  Driver driver = start();
  struct Case {
    const char* key;
    const char* expected;
  };
  for (const Case c : {Case{"Return", R"({"ok":true,"value":"Apply"})"}, Case{"Escape", R"({"ok":true,"value":"Keep"})"}}) {
    SCOPED_TRACE(c.key);
    ASSERT_THAT(driver.invoke_later(c.key, "plugin:dialog|message",
                                    R"({"message":"Apply the fix?","title":"Apply fix","kind":"warning",)"
                                    R"("okLabel":"Apply","cancelLabel":"Keep"})"),
                IsOk());
    const auto box = find_window(desk.env, "Apply fix");
    ASSERT_THAT(box, IsOk());
    ASSERT_THAT(press_keys(desk.env, *box, {c.key}), IsOk());
    EXPECT_THAT(driver.take_answer(c.key), HasValue(std::string(c.expected)));
  }
}

TEST_F(WindowTest, TheSaveChooserAnswersTheTypedPath) {
  Driver driver = start();
  const fs::path target = desk.root() / "home/report.md";
  ASSERT_THAT(driver.invoke_later("save", "plugin:dialog|save",
                                  R"({"title":"Save report","defaultPath":"report.md",)"
                                  R"("filters":[{"name":"Markdown","extensions":["md"]}]})"),
              IsOk());
  const auto chooser = find_window(desk.env, "Save report");
  ASSERT_THAT(chooser, IsOk());
  ASSERT_THAT(press_keys(desk.env, *chooser, {"ctrl+a"}), IsOk());
  ASSERT_THAT(type_text(desk.env, *chooser, target.string()), IsOk());
  ASSERT_THAT(press_keys(desk.env, *chooser, {"Return"}), IsOk());
  EXPECT_THAT(driver.take_answer("save"), HasValue(R"({"ok":true,"value":)" + *answer_text(target.string()) + "}"));
}

// A bare proposed name opens in the user's documents folder, as the desktop's folder settings name
// it, else in the home folder; never in the program's working folder. Accepting the proposal at once
// answers the folder the chooser opened in.
TEST_F(WindowTest, TheSaveChooserOpensABareNameInTheUsersOwnFolder) {
  const fs::path home = desk.root() / "home";
  const fs::path papers = home / "Papers";
  std::ofstream(desk.config_home() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  struct Case {
    const char* name;
    bool documents_on_disk;
    fs::path folder;
  };
  for (const Case& c : {Case{"documents", true, papers}, Case{"home", false, home}}) {
    SCOPED_TRACE(c.name);
    if (c.documents_on_disk) fs::create_directories(papers);
    else fs::remove_all(papers);
    // The toolkit reads the desktop's folders once a process: a fresh program for each case.
    Driver driver = start();
    ASSERT_THAT(driver.invoke_later("save", "plugin:dialog|save",
                                    R"({"title":"Save report","defaultPath":"orders-tune-desk.md",)"
                                    R"("filters":[{"name":"Markdown","extensions":["md"]}]})"),
                IsOk());
    const auto chooser = find_window(desk.env, "Save report");
    ASSERT_THAT(chooser, IsOk());
    // The folder's path bar is drawn a moment after the window maps.
    std::this_thread::sleep_for(1s);
    EXPECT_THAT(save_screenshot(desk.env, *chooser, artefacts() / (std::string("save-chooser-") + c.name + ".png")),
                IsOk());
    ASSERT_THAT(press_keys(desk.env, *chooser, {"Return"}), IsOk());
    EXPECT_THAT(driver.take_answer("save"),
                HasValue(R"({"ok":true,"value":)" + *answer_text((c.folder / "orders-tune-desk.md").string()) + "}"));
  }
}

// The form's drop-downs are filled with the page's background, as its fields are, rather than
// drawn as the web view's light native controls.
TEST_F(WindowTest, TheConnectionFormsDropDownsAreDrawnInThePagesColours) {
#ifndef TD_E2E_REAL_PAGE
  GTEST_SKIP() << "this build embeds the stand-in page";
#endif
  Driver driver = start();
  ASSERT_THAT(driver.shown_text("main .empty h1"), IsOk());
  ASSERT_THAT(driver.click("main .empty button.primary"), IsOk());
  ASSERT_THAT(driver.shown_text("form.form h2"), HasValue(std::string("New connection")));
  ASSERT_THAT(driver.execute_async("requestAnimationFrame(() => requestAnimationFrame(() => done(null)));"), IsOk());
  constexpr long PAGE_BACKGROUND = 0x0b1020;
  for (const char* name : {"engine", "environment"}) {
    SCOPED_TRACE(name);
    const auto colour = driver.element_screenshot(std::string("form.form select[name=") + name + "]",
                                                  artefacts() / (std::string("select-") + name + ".png"));
    ASSERT_THAT(colour, IsOk());
    EXPECT_EQ(*colour, PAGE_BACKGROUND) << std::hex << "drawn in #" << *colour;
  }
  const auto window = find_window(desk.env, TITLE);
  ASSERT_THAT(window, IsOk());
  EXPECT_THAT(save_screenshot(desk.env, *window, artefacts() / "connection-form.png"), IsOk());
}

// The open chooser answers the path typed into its location field, and the page then shows the
// findings of that snapshot as an opened file: no progress block, since nothing is tracked for it.
// Its answer comes in small pieces here, so the page joins many of them as it does a large file's.
TEST_F(WindowTest, ASnapshotOpenedThroughTheChooserShowsItsFindings) {
#ifndef TD_E2E_REAL_PAGE
  GTEST_SKIP() << "this build embeds the stand-in page";
#endif
  desk.env["TD_TEST_ANSWER_PIECE"] = "4096";
  const fs::path fixtures = fs::path(TD_FIXTURES) / "analysis";
  const auto analysis = json::parse_value(td::testing::read_file_bytes(fixtures / "sql_server.analysis.json"));
  ASSERT_THAT(analysis, IsOk());
  std::vector<std::string> expected;
  for (const json::Value& f : analysis->find("findings")->items) expected.push_back(f.find("title")->text);
  ASSERT_FALSE(expected.empty());

  Driver driver = start();
  ASSERT_THAT(driver.shown_text("main .empty h1"), IsOk());
  ASSERT_THAT(driver.click("main .empty button:not(.primary)"), IsOk());
  const auto chooser = find_window(desk.env, "Open");
  ASSERT_THAT(chooser, IsOk());
  ASSERT_THAT(press_keys(desk.env, *chooser, {"ctrl+l"}), IsOk());
  ASSERT_THAT(type_text(desk.env, *chooser, (fixtures / "sql_server.snapshot.json").string()), IsOk());
  // The location field completes a typed name inline, a moment later, as a selection that a Return
  // only accepts. Once it has settled, End takes it in and the Return that follows opens the file.
  // On a loaded machine the completion can come after the first Return; the chooser then stays, and
  // End and Return go to it once more (only while it is still on screen, so no key reaches the page).
  std::this_thread::sleep_for(1s);
  const auto chooser_shown = [&] {
    return run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Open$"}, desk.env, 2s).has_value();
  };
  bool closed = false;
  for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
    ASSERT_THAT(press_keys(desk.env, *chooser, {"End", "Return"}), IsOk());
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      if (!chooser_shown()) {
        closed = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(closed) << "the open chooser did not take the typed path";

  // The list draws only the cards near the view, so the main area is scrolled through from the top,
  // and each card's title is taken at the place in the list that the card gives.
  const auto titles = driver.execute_async(
      "const until = Date.now() + 20000;\n"
      "const main = document.querySelector('main');\n"
      "const titles = [];\n"
      "const frame = (then) => requestAnimationFrame(() => requestAnimationFrame(then));\n"
      "function step() {\n"
      "  for (const a of main.querySelectorAll('article[aria-posinset]'))\n"
      "    titles[Number(a.getAttribute('aria-posinset')) - 1] = a.querySelector('.title').textContent;\n"
      "  if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1 || Date.now() > until) {\n"
      "    main.scrollTo({ top: 0 });\n"
      "    return done(Array.from(titles, (t) => t ?? '(not drawn)'));\n"
      "  }\n"
      "  main.scrollBy({ top: main.clientHeight * 0.8 });\n"
      "  frame(step);\n"
      "}\n"
      "(function poll() {\n"
      "  if (main.querySelector('article') !== null) return frame(step);\n"
      "  if (Date.now() > until) return done([]);\n"
      "  setTimeout(poll, 100);\n"
      "})();");
  ASSERT_THAT(titles, IsOk());
  std::vector<std::string> shown;
  for (const json::Value& t : titles->items) shown.push_back(t.text);
  EXPECT_EQ(shown, expected);
  EXPECT_THAT(driver.shown_text("main h1"), HasValue(std::string("Shop")));
  const auto progress = driver.execute("return document.querySelector('main .progress') !== null;");
  ASSERT_THAT(progress, IsOk());
  EXPECT_FALSE(progress->boolean);
  // The category filter is drawn in the page's colours as the form's drop-downs are.
  const auto filter = driver.element_screenshot("main select.category", artefacts() / "select-category.png");
  ASSERT_THAT(filter, IsOk());
  EXPECT_EQ(*filter, 0x0b1020) << std::hex << "drawn in #" << *filter;
  const auto window = find_window(desk.env, TITLE);
  ASSERT_THAT(window, IsOk());
  EXPECT_THAT(save_screenshot(desk.env, *window, artefacts() / "opened-snapshot.png"), IsOk());
}

}  // namespace
}  // namespace td::e2e
