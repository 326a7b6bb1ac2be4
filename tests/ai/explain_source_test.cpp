// ai_explain with the user's own key stored and no source chosen: the key decides, and the maker's
// services are never asked. Holds the lock on the anthropic_api_key entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ai/commands.h"
#include "ai/settings.h"
#include "platform/keyring_env.h"
#include "support/http_stand_in.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::IsOk;
using testing::StandInReply;

TEST(ExplainSource, OwnKeyGoesOnlyToTheMessagesApi) {
  TD_REQUIRE_KEYRING();
  HttpStandIn account;
  HttpStandIn anthropic;
  testing::TempFolder folder{"ai-explain-source"};
  ::setenv("QUARL_AUTH_URL", account.base_url().c_str(), 1);
  ASSERT_THAT(ai_set_key("sk-own"), IsOk());
  anthropic.script({StandInReply::json(200, R"({"content":[{"type":"text","text":"From the model."}]})")});

  const Finding finding{.rule_id = "query.top_time", .title = "T", .summary = "S"};
  const auto got = ai_explain(folder.path(), finding, Engine::sql_server, true,
                              AnthropicEndpoint{.base_url = anthropic.base_url(), .timeout = 5s});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->answer, "From the model.");
  ASSERT_EQ(anthropic.received().size(), 1u);
  EXPECT_EQ(anthropic.received()[0].path, "/v1/messages");
  EXPECT_TRUE(account.received().empty());

  ::unsetenv("QUARL_AUTH_URL");
  (void)ai_set_key(std::nullopt);
}

}  // namespace
}  // namespace td
