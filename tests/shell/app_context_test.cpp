/*
 * Checks the application context that start-up builds from the embedded page: identity, window,
 * content policy, updater settings and icon. Each test builds a context of its own, so no state
 * passes between them. The last test uses the context as the page does, through context queries
 * and asset requests. Values are pinned literally, so a change of version, window size or
 * permission list has to be made here too.
 */
#include "shell/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/page.h"
#include "shell/signing_fixtures.h"
#include "shell/update.h"
#include "support/matchers.h"

namespace td::shell {
namespace {

using td::testing::HasError;
using td::testing::HasValue;

TEST(ShellAppContext, IdentityAndPackage) {
  const AppContext ctx = build_app_context(embedded_page());
  EXPECT_EQ(ctx.config.product_name, "Quarl Tunedesk");
  EXPECT_EQ(ctx.config.version, "0.1.3");
  EXPECT_EQ(ctx.config.identifier, "io.quarl.tunedesk");
  EXPECT_EQ(ctx.config.bundle.kind, "nsis");
  EXPECT_EQ(ctx.package.version, (SemanticVersion{.major = 0, .minor = 1, .patch = 3}));
  EXPECT_EQ(ctx.package.name, "Quarl Tunedesk");
  EXPECT_EQ(ctx.package.package_name, "quarl-tunedesk");
  // The three escaped bytes are the UTF-8 form of an em dash.
  EXPECT_EQ(ctx.package.description, "Quarl Tunedesk \xE2\x80\x94 free SQL Server and PostgreSQL performance advice");
  EXPECT_TRUE(ctx.package.authors.empty());
  EXPECT_FALSE(ctx.global_script_api);
  // Pins how many operations the page may call, so that one added or dropped by accident shows up.
  EXPECT_EQ(ctx.permissions.operations.size(), 102u);
}

// A constant that does not parse ends start-up like every other start-up failure, not with a
// crash signal.
TEST(ShellAppContextDeathTest, ABuildFaultEndsStartUpWithItsExitCode) {
  // The statement runs in a child process, whose exit code and error output are checked. The
  // anchors leave no room for further output before or after the one line.
  EXPECT_EXIT(build_fault("invalid version `0.1`: expected major.minor.patch"), ::testing::ExitedWithCode(101),
              "^error while running Quarl Tunedesk: invalid version `0.1`: expected major.minor.patch\n$");
}

TEST(ShellAppContext, OneWindowOfFixedSize) {
  const AppContext ctx = build_app_context(embedded_page());
  // Has to stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowSettings& w = ctx.config.windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quarl Tunedesk");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 860);
  EXPECT_EQ(w.min_width, 940);
  EXPECT_EQ(w.min_height, 620);
  // Neither a position nor centring is asked for, so the context leaves the window's placement
  // open.
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_TRUE(w.create_at_start);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.centered);
}

TEST(ShellAppContext, PolicyText) {
  EXPECT_EQ(build_app_context(embedded_page()).config.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'self'");
  // The hashes follow 'self' in script-src in the order given, and the other directives stay as
  // they were.
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(build_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self'");
  // Adding hashes to a finished policy must give the same text as building it with them, so the
  // two ways cannot drift apart.
  EXPECT_EQ(policy_with_script_hashes(build_policy(), hashes), build_policy(hashes));
}

TEST(ShellAppContext, UpdaterSettings) {
  const AppContext ctx = build_app_context(embedded_page());
  ASSERT_EQ(ctx.config.updater.endpoints.size(), 1u);
  const std::string& feed = ctx.config.updater.endpoints.front();
  // Scheme and path are checked apart, which leaves the host open.
  EXPECT_TRUE(feed.starts_with("https://")) << feed;
  EXPECT_TRUE(feed.ends_with("/downloads/tunedesk/updater/latest.json")) << feed;
  EXPECT_THAT(check_update_address(feed), td::testing::IsOk());
  // The built-in key reads as a key: a package signed with the test key is refused for its key id,
  // not for the form of the built-in key.
  EXPECT_EQ(ctx.config.updater.pubkey.size(), 152u);
  // The signature file is passed as base64 of its whole text. The expected message stops before
  // the built-in key's id, so only the id of the test key is pinned.
  const auto checked = verify_update_signature(testing::signing_fixture("package.bin"),
                                               testing::to_base64(testing::signing_fixture("package.bin.minisig")),
                                               ctx.config.updater.pubkey);
  EXPECT_THAT(checked, td::testing::ErrorContains("the update was signed with key " +
                                                  testing::key_id_of(testing::signing_fixture("test.pub")) +
                                                  ", not with the update signing key "));
}

TEST(ShellAppContext, WindowIcon) {
  const AppContext ctx = build_app_context(embedded_page());
  EXPECT_EQ(ctx.icon.width, 32u);
  EXPECT_EQ(ctx.icon.height, 32u);
  // 32 x 32 pixels of four bytes make 4096. The indexes below rely on this size, hence the ASSERT.
  ASSERT_EQ(ctx.icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx.icon.rgba[3], 0) << "corners are transparent";
  // Row 16, column 16 is pixel 528; its alpha byte is at 528 * 4 + 3 = 2115.
  EXPECT_EQ(ctx.icon.rgba[(16 * 32 + 16) * 4 + 3], 255) << "the tile is opaque";
}

TEST(ShellAppContext, ContextQueriesAndServing) {
  const AppContext ctx = build_app_context(embedded_page());
  struct Case {
    std::string_view key;
    std::string_view answer;
  };
  // Answers are JSON texts, so the inner quotes are part of the expected value.
  const Case cases[] = {
      {"plugin:app|version", "\"0.1.3\""},
      {"plugin:app|name", "\"Quarl Tunedesk\""},
      {"plugin:app|identifier", "\"io.quarl.tunedesk\""},
      {"plugin:app|bundle_type", "\"nsis\""},
      {"plugin:window|title", "\"Quarl Tunedesk\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_THAT(answer_context_query(ctx, c.key), HasValue(std::string(c.answer)));
  }
  EXPECT_THAT(answer_context_query(ctx, "plugin:path|join"), HasError("plugin:path|join is not available in Quarl Tunedesk"));

  const auto index = serve_asset(ctx, "/");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->path, "/index.html");
  ASSERT_NE(index->header("Content-Security-Policy"), nullptr);
  // Checks only that a script hash was added behind 'self'; its value depends on the script of the
  // built page.
  EXPECT_TRUE(index->header("Content-Security-Policy")->starts_with("default-src 'self'; script-src 'self' 'sha256-"));
}

}  // namespace
}  // namespace td::shell
