// The command table and its dispatch: names, argument texts, inline against task rows, and that
// every invoke is answered exactly once.

#include "desk/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/in_order.h"
#include "support/matchers.h"
#include "support/scoped_env.h"

namespace td {
namespace {

using ::td::testing::HasError;
using ::td::testing::HasValue;

// A well-formed UUID, used where `id` has to be accepted so that the refusal under test falls on a
// later argument such as `status`, `error` or `path`.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Bad JSON in a test row is recorded as a failure with the parser's message, and the call goes on
// with a default `json::Value`. EXPECT is needed here because gtest's ASSERT macros return without
// a value and so can't be used in a function that returns one.
InvokeArgs args_of(std::string_view json_text) {
  auto v = json::parse_value(json_text);
  EXPECT_TRUE(v) << v.error();
  return InvokeArgs{.object = v ? *v : json::Value{}};
}

// Each call makes a new state, so a row that calls this shares no `AppState` with the row before
// it.
std::shared_ptr<AppState> some_state() { return std::make_shared<AppState>(); }

struct ArgCase {
  std::string name;
  std::string command;
  std::string args;  // the JSON object, or "bytes" for a raw byte payload
  std::string answer;
};

// Each row must end in a failure, either from an argument reader or from the body itself. "Give
// the connection a name." comes from the body of `save_connection`, so it proves that the
// arguments were accepted: an absent and a null `password` both get that far, while a `password`
// of 5 is refused first.
TEST(CommandDispatch, ArgumentTexts) {
  // A blank name is refused before anything is read or written, so these rows touch no folder.
  const std::string profile =
      R"({"id":"00000000-0000-0000-0000-000000000000","name":" ","engine":"postgres","host":"h","port":5432,"database":"d","username":"u"})";
  // Texts are pinned whole, including derived numbers: "abc" has three characters, hence "found
  // 3". The "keys read in order" row has both a bad `id` and a bad `status`; the answer names
  // `id`, which shows that reading stops at the first refusal.
  const std::vector<ArgCase> cases = {
      {"missing key", "run_scan", "{}",
       "invalid args `id` for command `run_scan`: command run_scan missing required key id"},
      {"not a UUID", "run_scan", R"({"id":"abc"})",
       "invalid args `id` for command `run_scan`: UUID parsing failed: expected 32, 36, 38 or 45 characters, found 3"},
      {"UUID of the wrong type", "run_scan", R"({"id":5})",
       "invalid args `id` for command `run_scan`: invalid type: integer `5`, expected a formatted UUID string"},
      {"bytes payload", "run_scan", "bytes",
       "invalid args `id` for command `run_scan`: command run_scan expected a value for key id but the IPC call used "
       "a bytes payload"},
      {"name differs in case", "Run_Scan", "{}", "Command Run_Scan not found"},
      {"unknown name", "drop_everything", "{}", "Command drop_everything not found"},
      {"enumeration word", "set_issue_status", std::string(R"({"id":")") + std::string(kId) + R"(","issueId":"x","status":"done"})",
       "invalid args `status` for command `set_issue_status`: unknown variant `done`, expected one of `open`, `fixed`, "
       "`cleared`, `ignored`"},
      {"keys read in order", "set_issue_status", R"({"id":"abc","status":"done"})",
       "invalid args `id` for command `set_issue_status`: UUID parsing failed: expected 32, 36, 38 or 45 characters, "
       "found 3"},
      {"record missing a member", "save_connection", R"({"profile":{"id":"00000000-0000-0000-0000-000000000000"}})",
       "invalid args `profile` for command `save_connection`: missing field `name`"},
      {"optional text absent", "save_connection", R"({"profile":)" + profile + "}", "Give the connection a name."},
      {"optional text null", "save_connection", R"({"profile":)" + profile + R"(,"password":null})",
       "Give the connection a name."},
      {"optional text of the wrong type", "save_connection", R"({"profile":)" + profile + R"(,"password":5})",
       "invalid args `password` for command `save_connection`: invalid type: integer `5`, expected a string"},
      {"task row's argument error", "diagnose_connection", std::string(R"({"id":")") + std::string(kId) + R"("})",
       "invalid args `error` for command `diagnose_connection`: command diagnose_connection missing required key error"},
      {"bool of the wrong type", "ai_explain",
       R"({"finding":{"rule_id":"R","severity":"low","category":"schema","confidence":"low","title":"t","object":null,"summary":"s","explanation":"e","evidence":[],"remediation":null,"weight":1.0},"engine":"postgres","includeSql":"yes"})",
       "invalid args `includeSql` for command `ai_explain`: invalid type: string \"yes\", expected a boolean"},
      {"path of the wrong type", "export_snapshot", std::string(R"({"id":")") + std::string(kId) + R"(","path":null})",
       "invalid args `path` for command `export_snapshot`: invalid type: null, expected a string"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The word "bytes" is a marker and is never parsed; it selects a payload with `is_bytes` set
    // and no object filled in.
    InvokeArgs args = c.args == "bytes" ? InvokeArgs{.is_bytes = true} : args_of(c.args);
    EXPECT_THAT(invoke_command(some_state(), c.command, std::move(args)), HasError(c.answer));
  }
}

// Pins the order of the checks when the state is null. The name is looked up first, then the
// state, then the arguments. A row that takes no state runs normally.
TEST(CommandDispatch, WithoutStateOnlyStatelessRowsRun) {
  // `run_scan` with `{}` would be refused for its missing `id` if a state were given, as the
  // argument table above shows. Here the state error has to win.
  for (std::string_view command : {"export_snapshot", "run_scan", "ai_source"}) {
    SCOPED_TRACE(command);
    EXPECT_THAT(invoke_command(nullptr, command, args_of("{}")),
                HasError("state not managed for field `state` on command `" + std::string(command) +
                         "`. You must call `.manage()` before using this command"));
  }
  {
    // No handler to open a browser with, so the sign-in ends at once, before any wait.
    testing::ScopedEnv no_handler("PATH", "/nonexistent-tunedesk-bin");
    // The expected address below begins with this value, so it is set here to keep the result
    // independent of the environment the tests run in.
    testing::ScopedEnv base("QUARL_AUTH_URL", "https://account.quarl.io");
    const Answer signed_in = invoke_command(nullptr, "auth_sign_in", args_of("{}"));
    // ASSERT rather than EXPECT, because the next check reads `error()`, which has meaning only
    // for a failed answer.
    ASSERT_FALSE(signed_in);
    // Just the beginning is compared; whatever follows `client_id=` is left open.
    EXPECT_THAT(signed_in.error(),
                ::testing::StartsWith("could not open a browser to sign in: start xdg-open: No such file or directory "
                                      "(os error 2). Open this address manually:\n"
                                      "https://account.quarl.io/oauth/authorize?response_type=code&client_id="));
  }
  // An unknown name is reported as such even with a null state, so the lookup does not depend on
  // the state.
  EXPECT_THAT(invoke_command(nullptr, "no_such", args_of("{}")), HasError("Command no_such not found"));
}

// Covers dispatch without a runner. The callback records the thread it runs on and ignores the
// answer, so a refusal of the empty arguments counts as well as a success. Even the missing `id`
// of `run_scan` must be reported from another thread, since the row is a task.
TEST(CommandDispatch, InlineRowsAnswerBeforeReturningTasksOnTheirOwnThread) {
  // Compared with the real table as a whole: adding, removing or renaming a command, or changing
  // how it runs, needs the same change here.
  const std::map<std::string, Runs> expected = {
      {"list_connections", Runs::inline_command},    {"save_connection", Runs::inline_command},
      {"delete_connection", Runs::inline_command},   {"test_connection", Runs::task},
      {"run_scan", Runs::task},                      {"diagnose_connection", Runs::task},
      {"run_local_fix", Runs::task},                 {"apply_fix", Runs::task},
      {"explain_query", Runs::task},                 {"set_issue_status", Runs::inline_command},
      {"export_report", Runs::inline_command},       {"export_findings_csv", Runs::inline_command},
      {"export_snapshot", Runs::inline_command},     {"analyse_snapshot_file", Runs::inline_command},
      {"ai_is_configured", Runs::inline_command},    {"ai_set_key", Runs::inline_command},
      {"ai_source", Runs::inline_command},           {"ai_set_source", Runs::inline_command},
      {"ai_explain", Runs::task},                    {"auth_status", Runs::task},
      {"auth_sign_in", Runs::task},                  {"auth_sign_out", Runs::task},
  };
  std::map<std::string, Runs> table;
  // auth_sign_in would otherwise open a real browser and wait for it.
  testing::ScopedEnv no_handler("PATH", "/nonexistent-tunedesk-bin");
  for (const CommandRow& row : command_table()) table.emplace(std::string(row.name), row.runs);
  EXPECT_EQ(table, expected);

  for (const auto& [name, runs] : expected) {
    SCOPED_TRACE(name);
    // The callback shares ownership of the promise. If a wait below times out and ASSERT leaves
    // the test, a late answer still finds a live promise to write to.
    auto answered = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> on = answered->get_future();
    const bool known = dispatch_command(some_state(), name, args_of("{}"),
                                        [answered](Answer) { answered->set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(known);
    if (runs == Runs::inline_command) {
      // A wait of zero seconds succeeds only if the callback had already run when
      // `dispatch_command` returned.
      ASSERT_EQ(on.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(on.get(), std::this_thread::get_id());
    } else {
      // The limit turns a lost answer into a failure; without it, `get()` on the next line would
      // block forever.
      ASSERT_EQ(on.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_NE(on.get(), std::this_thread::get_id());
    }
  }
}

// A body that holds its thread until the test opens the gate (or two seconds pass, so a dispatch
// that waits for it fails the test instead of hanging it).
std::shared_future<void> gate;
// The returned text tells which way the wait ended, so a timeout shows up as a mismatch in the
// expected answers. The inner quotes are there because a successful answer is JSON text. Once
// opened, the gate stays open, so the second "slow" call passes straight through.
Answer waits_for_gate(const CommandArgs&) {
  const bool opened = gate.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  return std::string(opened ? "\"after the gate\"" : "\"gate never opened\"");
}
Answer answers_at_once(const CommandArgs&) { return std::string("\"at once\""); }

// The same kind of row that answers on the caller's thread without a runner must, with one, leave
// that thread and still keep its order. "fast" has nothing to wait for, so it would overtake
// "slow" if the rows ran independently.
TEST(CommandDispatch, InlineRowsGivenARunnerGoOffTheCallerInTheOrderDispatched) {
  const CommandRow rows[] = {
      {"slow", Runs::inline_command, waits_for_gate},
      {"fast", Runs::inline_command, answers_at_once},
  };
  std::promise<void> open;
  // Has to be assigned before the first dispatch, because a body may read `gate` from the runner's
  // thread as soon as it is queued.
  gate = open.get_future().share();
  // Ownership by a `shared_ptr` is what lets the runner work on another thread. A runner on the
  // stack would run "slow" on this thread, which would then wait for a gate that is opened further
  // down.
  auto runner = std::make_shared<InOrderRunner>();
  // Written from the callbacks and read by the test's own thread, so both vectors are touched only
  // with `mutex` held.
  struct Answered {
    std::mutex mutex;
    std::vector<std::pair<std::string, Answer>> order;
    std::vector<std::thread::id> threads;
  };
  auto answered = std::make_shared<Answered>();
  auto all = std::make_shared<std::promise<void>>();
  const std::vector<std::string> sent = {"slow", "fast", "slow", "fast"};
  for (const std::string& name : sent) {
    EXPECT_TRUE(dispatch_command(rows, some_state(), name, args_of("{}"),
                                 [answered, all, name, total = sent.size()](Answer a) {
                                   const std::lock_guard lock(answered->mutex);
                                   answered->order.emplace_back(name, std::move(a));
                                   answered->threads.push_back(std::this_thread::get_id());
                                   // True at the fourth answer, when the size reaches 4, so the
                                   // promise is set once. It is set under the lock, and the test
                                   // takes the same lock before reading, so it can't look before
                                   // this callback has finished.
                                   if (answered->order.size() == total) all->set_value();
                                 },
                                 runner.get()));
  }
  {
    // The first body is still held: nothing, not even the fast rows behind it, has answered.
    const std::lock_guard lock(answered->mutex);
    EXPECT_TRUE(answered->order.empty());
  }
  open.set_value();
  ASSERT_EQ(all->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::lock_guard lock(answered->mutex);
  const std::vector<std::pair<std::string, Answer>> expected = {
      {"slow", std::string("\"after the gate\"")},
      {"fast", std::string("\"at once\"")},
      {"slow", std::string("\"after the gate\"")},
      {"fast", std::string("\"at once\"")},
  };
  EXPECT_EQ(answered->order, expected);
  for (const auto& id : answered->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(CommandDispatch, ARunnerThatCannotShareItselfWorksOnTheCallingThread) {
  // Not owned by a shared_ptr, it has no thread to hand itself to; the work still runs, in order.
  InOrderRunner runner;
  // Needs no lock and can be captured by reference, because the callbacks are expected to run on
  // this thread before each dispatch returns. The unknown name in the middle must keep its place
  // too.
  std::vector<std::pair<std::string, std::thread::id>> answers;
  for (const char* name : {"ai_source", "no_such_row_here", "ai_is_configured"}) {
    (void)dispatch_command(some_state(), name, args_of("{}"),
                           [&answers, name](Answer) { answers.emplace_back(name, std::this_thread::get_id()); },
                           &runner);
  }
  const auto here = std::this_thread::get_id();
  const std::vector<std::pair<std::string, std::thread::id>> expected = {
      {"ai_source", here}, {"no_such_row_here", here}, {"ai_is_configured", here}};
  EXPECT_EQ(answers, expected);
}

// Bodies come in two shapes, with and without the state, and a row accepts either. The three
// throwers cover an exception with a message, `std::bad_alloc`, and a value that is not a
// `std::exception` and so has no message to quote.
Answer throws_runtime_error(AppState&, const CommandArgs&) { throw std::runtime_error("kaboom"); }
Answer throws_bad_alloc(const CommandArgs&) { throw std::bad_alloc(); }
Answer throws_int(AppState&, const CommandArgs&) { throw 42; }

// An exception from a body becomes an ordinary failed answer that names the command, for inline
// and task rows alike.
TEST(CommandDispatch, ThrowingBodyIsAnsweredOnce) {
  const CommandRow rows[] = {
      {"inline_throw", Runs::inline_command, throws_runtime_error},
      {"task_throw", Runs::task, throws_runtime_error},
      {"task_bad_alloc", Runs::task, throws_bad_alloc},
      {"inline_int", Runs::inline_command, throws_int},
  };
  const std::map<std::string, std::string> texts = {
      {"inline_throw", "Command inline_throw failed: kaboom"},
      {"task_throw", "Command task_throw failed: kaboom"},
      {"task_bad_alloc", "Command task_bad_alloc failed: out of memory"},
      {"inline_int", "Command inline_int failed: unknown exception"},
  };
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto count = std::make_shared<std::atomic<int>>(0);
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> got = answer->get_future();
    dispatch_command(rows, some_state(), row.name, args_of("{}"), [count, answer](Answer a) {
      // The count goes up for every answer, but only the first sets the promise. A second
      // `set_value` would throw inside the callback instead of showing up in the count.
      if (count->fetch_add(1) == 0) answer->set_value(std::move(a));
    });
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_THAT(got.get(), HasError(texts.at(std::string(row.name))));
    // Leaves time for a second answer to arrive from a task's thread before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count->load(), 1);
  }
}

// The return value depends on whether the name is known, not on what the receiver does: false for
// the unknown name, true for `ai_source`. Both receivers throw an `int`, which a handler for
// `std::exception` alone would let through.
TEST(CommandDispatch, ThrowingReceiverDoesNotEscape) {
  EXPECT_TRUE(dispatch_command(some_state(), "auth_is_missing_here", args_of("{}"), [](Answer) { throw 1; }) == false);
  EXPECT_TRUE(dispatch_command(some_state(), "ai_source", args_of("{}"), [](Answer) { throw 1; }));
}

struct LineCase {
  std::string name;
  std::string line;
  std::string envelope;
};

TEST(RequestLines, EveryLineGetsOneEnvelope) {
  // The columns count from 1: in `{"cmd":"` the opening quote of the value is column 8, so the bad
  // byte is at 9. The 300 brackets are refused at column 128, well before the line ends. Leaving
  // out `args` acts like an empty object, so the complaint is about the missing `id`.
  const std::vector<LineCase> cases = {
      {"not JSON", "hello", R"({"ok":false,"error":"invalid request: expected value at line 1 column 1"})"},
      {"an array", "[]", R"({"ok":false,"error":"invalid request: expected an object with a string `cmd`"})"},
      {"cmd not a string", R"({"cmd":5})",
       R"({"ok":false,"error":"invalid request: expected an object with a string `cmd`"})"},
      {"args not an object", R"({"cmd":"ai_source","args":[1]})",
       R"({"ok":false,"error":"invalid request: `args` must be an object"})"},
      {"args left out", R"({"cmd":"run_scan"})",
       R"({"ok":false,"error":"invalid args `id` for command `run_scan`: command run_scan missing required key id"})"},
      {"invalid UTF-8", "{\"cmd\":\"\xff\"}",
       R"({"ok":false,"error":"invalid request: invalid unicode code point at line 1 column 9"})"},
      {"nested too deep", std::string(300, '['),
       R"({"ok":false,"error":"invalid request: recursion limit exceeded at line 1 column 128"})"},
      {"unknown command with quotes", R"({"cmd":"a\"b"})", R"({"ok":false,"error":"Command a\"b not found"})"},
      {"a value", R"({"cmd":"export_snapshot","args":{"id":"00000000-0000-0000-0000-000000000000","path":"/nowhere"}})",
       R"({"ok":false,"error":"Run a scan first."})"},
  };
  const auto state = some_state();
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_request_line(state, c.line), c.envelope);
  }
  // A success is already JSON and is placed in the envelope as it stands, not quoted again as a
  // string.
  EXPECT_EQ(answer_envelope(std::string(R"({"a":[1]})")), R"({"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(answer_envelope(fail("line\none\t\x01")), R"({"ok":false,"error":"line\none\t\u0001"})");
}

}  // namespace
}  // namespace td
