// Statement texts that the rules label "Blocked statement", "Last statement" and "Affected statement
// {n}", in real findings of the analysis fixtures, sent through ai_explain by both ways against
// loopback stand-ins: with SQL sending off none of them reaches the model, with it on all of them do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/commands.h"
#include "ai/settings.h"
#include "auth/session.h"
#include "json/text.h"
#include "json/value.h"
#include "platform/keyring_env.h"
#include "rules/analyse.h"
#include "snapshot/file.h"
#include "support/files.h"
#include "support/http_stand_in.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::IsOk;
using testing::StandInReply;
using ::testing::HasSubstr;
using ::testing::Not;

// Each row picks a fixture, the engine passed to ai_explain, the rule to look for and the evidence
// labels whose values must stay out of a request. The labels drive both the choice of finding and
// the checks, so a label the rule no longer uses fails in real_finding instead of passing with
// nothing checked.
struct RuleCase {
  const char* snapshot;
  Engine engine;
  const char* rule_id;
  std::vector<std::string> statement_labels;
};

// The last row has two labels, so the number of withheld lines is checked for 2 as well as for 1.
const RuleCase kCases[] = {
    {"sql_server.snapshot.json", Engine::sql_server, "BLOCKED_SESSION", {"Blocked statement"}},
    {"postgres.snapshot.json", Engine::postgres, "PG.IDLE_IN_TRANSACTION", {"Last statement"}},
    {"sql_server.snapshot.json", Engine::sql_server, "MSSQL.IMPLICIT_CONVERSION",
     {"Affected statement 1", "Affected statement 2"}},
};

// Returns a pointer into f.evidence, usable only while that finding lives unchanged; with a
// repeated label the first item wins. Later calls dereference the result without a check because
// real_finding has already proved that every label of the case is present.
const Evidence* evidence_of(const Finding& f, const std::string& label) {
  for (const Evidence& e : f.evidence) {
    if (e.label == label) return &e;
  }
  return nullptr;
}

// The first finding of the rule whose statement items all carry a statement text.
std::optional<Finding> real_finding(const RuleCase& c) {
  auto snapshot = decode_snapshot_file(testing::read_file_bytes(std::filesystem::path(TD_FIXTURES) / "analysis" / c.snapshot));
  if (!snapshot) {
    ADD_FAILURE() << c.snapshot << ": " << snapshot.error();
    return std::nullopt;
  }
  for (Finding& f : analyse_snapshot(*snapshot).findings) {
    if (f.rule_id != c.rule_id) continue;
    bool all_sql = true;
    for (const std::string& label : c.statement_labels) {
      const Evidence* e = evidence_of(f, label);
      // A space is the test for a real statement text. "(not available)" holds a space itself, so
      // it has to be ruled out by name. An empty value fails too, which matters because an empty
      // string is a substring of every prompt.
      all_sql = all_sql && e != nullptr && e->value.find(' ') != std::string::npos && e->value != "(not available)";
    }
    if (all_sql) return std::move(f);
  }
  ADD_FAILURE() << c.rule_id << " gives no finding with its statement texts in " << c.snapshot;
  return std::nullopt;
}

json::Value parsed(const std::string& body) {
  auto value = json::parse_value(body);
  EXPECT_TRUE(value) << value.error() << " in " << body;
  // After a parse failure the test goes on with an empty value, so the error is recorded here and
  // nothing dereferences a missing result.
  return value.value_or(json::Value{});
}

class WithheldStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    ::setenv("QUARL_AUTH_URL", service.base_url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUARL_AUTH_URL");
    // GoogleTest runs TearDown even when SetUp ends early, so the stored key and session are
    // touched only where a keyring is expected.
    if (testing::keyring_expected()) {
      (void)ai_set_key(std::nullopt);
      (void)clear_session();
    }
  }

  HttpStandIn anthropic;
  HttpStandIn service;
  testing::TempFolder folder{"ai-withheld"};
};

TEST_F(WithheldStatements, OwnKeyPromptCarriesNoStatementTextUnlessAllowed) {
  ASSERT_THAT(save_ai_source(folder.path(), AiSource::own_key), IsOk());
  ASSERT_THAT(ai_set_key("sk-own"), IsOk());
  for (const RuleCase& c : kCases) {
    SCOPED_TRACE(c.rule_id);
    const auto finding = real_finding(c);
    ASSERT_TRUE(finding);
    for (const bool include_sql : {false, true}) {
      SCOPED_TRACE(include_sql ? "SQL allowed" : "SQL withheld");
      // The reply has to be queued before the call, because ai_explain sends its request and reads
      // the answer before it returns.
      anthropic.script({StandInReply::json(200, R"({"content":[{"type":"text","text":"From the model."}]})")});
      const auto got = ai_explain(folder.path(), *finding, c.engine, include_sql,
                                  AnthropicEndpoint{.base_url = anthropic.base_url(), .timeout = 5s});
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->answer, "From the model.");
      ASSERT_FALSE(anthropic.received().empty());
      const json::Value body = parsed(anthropic.received().back().body);
      const json::Value* messages = body.find("messages");
      ASSERT_TRUE(messages != nullptr && messages->items.size() == 1);
      const json::Value* content = messages->items[0].find("content");
      ASSERT_NE(content, nullptr);
      // This is the decoded JSON string, with real line breaks, which is why the searches below
      // can end in "\n". It refers into `body`, which must stay in scope.
      const std::string& prompt = content->text;

      std::size_t withheld_lines = 0;
      for (std::size_t at = prompt.find("- Statement: (withheld)\n"); at != std::string::npos;
           at = prompt.find("- Statement: (withheld)\n", at + 1)) {
        ++withheld_lines;
      }
      // For MSSQL.IMPLICIT_CONVERSION this means 2 lines with SQL withheld and 0 with it allowed.
      EXPECT_EQ(withheld_lines, include_sql ? 0u : c.statement_labels.size());
      for (const std::string& label : c.statement_labels) {
        const std::string& statement = evidence_of(*finding, label)->value;
        if (include_sql) {
          EXPECT_THAT(prompt, HasSubstr("- " + label + ": " + statement + "\n"));
        } else {
          EXPECT_THAT(prompt, Not(HasSubstr(statement)));
          // The prompt also drops the label: a withheld item appears under the plain name
          // "Statement".
          EXPECT_THAT(prompt, Not(HasSubstr(label)));
        }
      }
      // Only the statement items are withheld: the finding's other measurements still go.
      for (const Evidence& e : finding->evidence) {
        if (std::find(c.statement_labels.begin(), c.statement_labels.end(), e.label) != c.statement_labels.end()) continue;
        EXPECT_THAT(prompt, HasSubstr("- " + e.label + ": " + e.value + "\n"));
      }
    }
  }
  EXPECT_TRUE(service.received().empty());
}

TEST_F(WithheldStatements, ServiceRequestCarriesNoStatementTextUnlessAllowed) {
  ASSERT_THAT(save_ai_source(folder.path(), AiSource::quarl_service), IsOk());
  const UtcTime now = json::utc_now();
  // The session expires 3600 seconds, one hour, from now and counts as just verified, so it stays
  // current for the whole test.
  ASSERT_THAT(save_session(Session{.access_token = "tok-1",
                                   .refresh_token = "r1",
                                   .expires_at = UtcTime{.seconds = now.seconds + 3600},
                                   .user_email = "dev@example.com",
                                   .user_name = "Dev",
                                   .last_verified = now}),
              IsOk());
  for (const RuleCase& c : kCases) {
    SCOPED_TRACE(c.rule_id);
    const auto finding = real_finding(c);
    ASSERT_TRUE(finding);
    for (const bool include_sql : {false, true}) {
      SCOPED_TRACE(include_sql ? "SQL allowed" : "SQL withheld");
      service.script({StandInReply::json(200, R"({"message":"","data":{"answer":"Because.","model":"m-1"}})")});
      const auto got = ai_explain(folder.path(), *finding, c.engine, include_sql);
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->answer, "Because.");
      ASSERT_FALSE(service.received().empty());
      // The whole raw body is searched, so a statement that slipped into a field other than the
      // evidence is found too. Raw JSON holds escapes, so a fixture statement matches here only if
      // it has no quotes or line breaks.
      const std::string raw = service.received().back().body;
      for (const std::string& label : c.statement_labels) {
        const std::string& statement = evidence_of(*finding, label)->value;
        if (include_sql) {
          EXPECT_THAT(raw, HasSubstr(statement));
        } else {
          EXPECT_THAT(raw, Not(HasSubstr(statement)));
        }
      }
      const json::Value body = parsed(raw);
      const json::Value* sent = body.find("finding");
      ASSERT_NE(sent, nullptr);
      const json::Value* evidence = sent->find("evidence");
      ASSERT_NE(evidence, nullptr);
      // Every item travels under its own label, in order; only the statement values are replaced.
      ASSERT_EQ(evidence->items.size(), finding->evidence.size());
      // The size check above must come first, since this loop indexes both lists with the same i.
      for (std::size_t i = 0; i < finding->evidence.size(); ++i) {
        const Evidence& e = finding->evidence[i];
        const json::Value* label = evidence->items[i].find("label");
        const json::Value* value = evidence->items[i].find("value");
        ASSERT_TRUE(label != nullptr && value != nullptr);
        EXPECT_EQ(label->text, e.label);
        const bool statement =
            std::find(c.statement_labels.begin(), c.statement_labels.end(), e.label) != c.statement_labels.end();
        // Unlike the prompt, the service request keeps the label: "Blocked statement" arrives with
        // the value "(withheld)", and the other items arrive unchanged under either setting.
        EXPECT_EQ(value->text, statement && !include_sql ? "(withheld)" : e.value) << e.label;
      }
    }
  }
  EXPECT_TRUE(anthropic.received().empty());
}

}  // namespace
}  // namespace td
