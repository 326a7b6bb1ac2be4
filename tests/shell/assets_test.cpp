/*
 * Tests how a request path becomes an answer from a table of compressed page files: lookup,
 * content type, body and headers. Served bytes are compared with the source folder on disk, and
 * script hashes are computed here a second time, so the table and the server are not checked
 * against themselves. HTML answers get extra care: they carry a policy with the hashes of their
 * own inline scripts, and their bytes are made valid UTF-8.
 */
#include "shell/assets.h"

#include <gmock/gmock.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/page.h"
#include "support/files.h"
#include "support/matchers.h"

namespace td::shell::testing {
// This table must hold the files of FIXTURE_PAGE, since the tests compare the two byte for byte.
AssetTable fixture_page();
}

namespace td::shell {
namespace {

namespace fs = std::filesystem;
using td::testing::HasError;

const fs::path FIXTURE_PAGE = fs::path(TD_FIXTURES) / "shell" / "page";
// The policy before any script hash is added; HTML answers extend its script-src part.
constexpr std::string_view POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

std::string hash_source(const std::string& script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // 32 digest bytes encode to 44 characters plus a closing NUL, which fit in 64. The returned
  // length leaves the NUL out.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// The hash source of the one inline script of an HTML text, found independently of the build step.
std::string boot_script_hash(const std::string& html) {
  // Matches a bare tag only, and the first one; a tag with attributes is not found. The 8 below is
  // the length of this tag.
  const std::size_t open = html.find("<script>");
  const std::size_t close = html.find("</script>");
  if (open == std::string::npos || close == std::string::npos) return "no inline script";
  return hash_source(html.substr(open + 8, close - open - 8));
}

TEST(ShellAssets, RequestPathsFindTheirFile) {
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view content_type;
  };
  // A path that matches no file is answered with /index.html rather than an error, so a wrong
  // lookup shows up as the wrong `served` value, not as a failed call.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/no/such/route", "/index.html", "text/html"},
      {"/_app/version.json", "/_app/version.json", "application/json"},
      {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript"},
      {"/_app/immutable/assets/0.css", "/_app/immutable/assets/0.css", "text/css"},
      // Escapes find what their decoded form finds, separators included.
      {"/_app/immutable/entry/start%2Ejs", "/_app/immutable/entry/start.js", "text/javascript"},
      {"%2F_app%2fversion.json", "/_app/version.json", "application/json"},
      // Decoded exactly once: "%2525" is the file's own "%25"; "%25" alone means "%", no such file.
      {"/100%2525.txt", "/100%25.txt", "text/plain"},
      {"/100%25.txt", "/index.html", "text/html"},
      // A broken escape stays as written; a byte that is not UTF-8 names no file.
      {"/100%2", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
      // The key is the path's parts joined by "/": doubled separators, written or escaped, count once.
      {"/_app//version.json", "/_app/version.json", "application/json"},
      {"//_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript"},
      {"/help%2F", "/help/index.html", "text/html"},
      {"/guide%2F%2F/", "/guide.html", "text/html"},
      // "{path}.html" before "{path}/index.html"; one trailing "/" is dropped first.
      {"/guide", "/guide.html", "text/html"},
      {"/guide/", "/guide.html", "text/html"},
      {"/help", "/help/index.html", "text/html"},
      {"/help/", "/help/index.html", "text/html"},
  };
  const AssetTable table = testing::fixture_page();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    const auto answer = serve_asset(table, POLICY, c.request);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->path, c.served);
    EXPECT_EQ(answer->content_type, c.content_type);
    // The leading slash is cut off because joining a path with an absolute one would drop the
    // fixture folder.
    EXPECT_EQ(answer->body, td::testing::read_file_bytes(FIXTURE_PAGE / std::string(c.served.substr(1))));
    const std::string* origin = answer->header("Access-Control-Allow-Origin");
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(*origin, "tunedesk://localhost");
    // The policy belongs to HTML answers alone; the other files must come without it.
    EXPECT_EQ(answer->header("Content-Security-Policy") != nullptr, c.served.ends_with(".html"));
  }
}

TEST(ShellAssets, HtmlAnswersCarryThePolicyWithTheirOwnScriptHashes) {
  const AssetTable table = testing::fixture_page();
  const auto index = serve_asset(table, POLICY, "/");
  ASSERT_TRUE(index) << index.error();
  const std::string hash = boot_script_hash(td::testing::read_file_bytes(FIXTURE_PAGE / "index.html"));
  // The quoted prefix has 8 characters, the base64 text 44 and the closing quote 1. The fallback
  // text for a page without a script has another length and stops the test here.
  ASSERT_EQ(hash.size(), 53u);
  // Pins the order of the headers as well, and that there are no others.
  EXPECT_THAT(index->headers,
              ::testing::ElementsAre(
                  Header{"Access-Control-Allow-Origin", "tunedesk://localhost"},
                  Header{"Content-Security-Policy",
                         "default-src 'self'; script-src 'self' " + hash +
                             "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'"}));

  // Every inline script counts, whatever the tag's case or attributes, hashed with its line ends
  // read as the parser reads them; a script loaded by address needs no hash.
  const auto scripts = serve_asset(table, POLICY, "/scripts");
  ASSERT_TRUE(scripts) << scripts.error();
  ASSERT_NE(scripts->header("Content-Security-Policy"), nullptr);
  // Two hashes are expected, in page order. The first is taken over text with plain line feeds,
  // whatever line ends the file has.
  EXPECT_EQ(*scripts->header("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' " + hash_source("\nconsole.log(1);\n") + " " + hash_source("2") +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'");
  const auto help = serve_asset(table, POLICY, "/help");
  ASSERT_TRUE(help) << help.error();
  ASSERT_NE(help->header("Content-Security-Policy"), nullptr);
  // Without inline scripts the policy is passed on unchanged.
  EXPECT_EQ(*help->header("Content-Security-Policy"), POLICY);
}

// Every file of a page folder is in its table under its path and decompresses to its bytes.
void expect_table_holds_folder(const AssetTable& table, const fs::path& dir) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/";
    // Keys use forward slashes, which generic_string gives on every platform.
    key += fs::relative(entry.path(), dir).generic_string();
    SCOPED_TRACE(key);
    const EmbeddedAsset* asset = find_asset(table, key);
    // Ends this helper only, not the calling test, so the second folder is still checked after a
    // fault in the first.
    ASSERT_NE(asset, nullptr);
    const auto bytes = asset_bytes(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, td::testing::read_file_bytes(entry.path()));
  }
  // Each file was found above, so an equal count means the table holds no further entries.
  EXPECT_EQ(table.assets.size(), files);
  // A perfect hash gives unknown keys a place as well, so a near miss and an empty key must still
  // come back as null.
  EXPECT_EQ(find_asset(table, "/index.htm"), nullptr);
  EXPECT_EQ(find_asset(table, ""), nullptr);
}

TEST(ShellAssets, EveryFileDecompressesToTheBuiltFolder) {
  {
    // The inner blocks end each trace before the next folder starts.
    SCOPED_TRACE("fixture page");
    expect_table_holds_folder(testing::fixture_page(), FIXTURE_PAGE);
  }
  {
    SCOPED_TRACE("embedded page");
    expect_table_holds_folder(embedded_page(), TD_PAGE_DIR);
  }
}

TEST(ShellAssets, TheEmbeddedPageStartsWithItsBootScriptAllowed) {
  const auto index = serve_asset(embedded_page(), POLICY, "");
  ASSERT_TRUE(index) << index.error();
  ASSERT_NE(index->header("Content-Security-Policy"), nullptr);
  // The hash comes from the page folder on disk, so a table built from an older index.html fails
  // here.
  EXPECT_THAT(*index->header("Content-Security-Policy"),
              ::testing::HasSubstr(boot_script_hash(td::testing::read_file_bytes(fs::path(TD_PAGE_DIR) / "index.html"))));
}

TEST(ShellAssets, FailuresNameTheFile) {
  const unsigned char junk[] = {1, 2, 3};
  // Three bytes that are no complete compressed stream, with a claimed size of 5.
  const EmbeddedAsset damaged{.path = "/x.js", .data = junk, .size = 5};
  EXPECT_THAT(asset_bytes(damaged), HasError("decompress embedded file /x.js: the compressed data is damaged"));
  // Only a page without index.html leaves a request unanswered.
  EXPECT_THAT(serve_asset(AssetTable{}, POLICY, "/x"), HasError("no embedded file answers /x"));
}

TEST(ShellAssets, HtmlIsServedAsValidUtf8) {
  // The literal is split because `b` is a hexadecimal digit and would otherwise become part of the
  // escape.
  const std::string html = "a\xFF" "b";
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(html.size()) + 16);
  // Goes in as the room in the buffer and comes back as the length written.
  std::size_t size = stream.size();
  ASSERT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, html.size(),
                                  reinterpret_cast<const std::uint8_t*>(html.data()), &size, stream.data()),
            BROTLI_TRUE);
  // A table of one file: with one slot, every seed is perfect.
  const std::uint64_t seeds[] = {1};
  const std::int32_t slots[] = {0};
  // Takes only the bytes written, not the whole buffer. The table refers to these local arrays, so
  // they have to outlive the call that serves from it.
  const EmbeddedAsset assets[] = {{.path = "/index.html", .data = {stream.data(), size}, .size = html.size()}};
  const auto answer = serve_asset(AssetTable{.assets = assets, .seeds = seeds, .slots = slots}, POLICY, "/");
  ASSERT_TRUE(answer) << answer.error();
  // The invalid byte becomes U+FFFD, three bytes in UTF-8, so the body grows from 3 bytes to 5 and
  // no longer has the size recorded in the table.
  EXPECT_EQ(answer->body, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace td::shell
