/*
 * Follows an update from version text to a verified package: parsing and ordering versions,
 * reading a feed, choosing the entry for a platform, checking its address, and checking the
 * package bytes against a signature and a key. The tables compare whole error messages, so
 * rewording one in the code under test means changing it here too. Feeds are JSON literals held in
 * the tests, while the packages, keys and signatures come from fixture files that some rows alter
 * before use.
 */
#include "shell/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/signing_fixtures.h"
#include "shell/update_key.h"
#include "shell/version.h"
#include "support/matchers.h"

namespace td::shell {
namespace {

using td::testing::HasError;
using td::testing::IsOk;
using testing::signing_fixture;
using testing::to_base64;

// The feed rows are chosen around 0.1.3, so another value here changes which of them count as
// updates.
const SemanticVersion CURRENT{.major = 0, .minor = 1, .patch = 3};
// These parts make up the platform keys looked up in a feed: windows-x86_64-nsis with the
// installer, windows-x86_64 without it.
const UpdateTarget WINDOWS{.os = "windows", .arch = "x86_64", .installer = "nsis"};

TEST(ShellVersions, ParsingIsStrict) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: parses and prints back as given
  };
  // Semantic Versioning bars leading zeros in numeric pre-release identifiers but not in build
  // metadata, so `0.1.3-01` is refused while `1.0.0-rc.1+build.007` parses. The last row has a
  // well-formed patch that is too big for a 64-bit integer, and it gets an error of its own
  // instead of wrapping round.
  const Case cases[] = {
      {"0.1.3", ""},
      {"10.20.30", ""},
      {"0.2.0-rc.1", ""},
      {"1.0.0-alpha-a.b-c.0", ""},
      {"0.1.3+b1", ""},
      {"1.0.0-rc.1+build.007", ""},
      {"garbage", "invalid version `garbage`: expected major.minor.patch"},
      {"", "invalid version ``: expected major.minor.patch"},
      {"0.1", "invalid version `0.1`: expected major.minor.patch"},
      {"0.1.3.4", "invalid version `0.1.3.4`: expected major.minor.patch"},
      {"v0.1.3", "invalid version `v0.1.3`: major is not a number"},
      {"01.1.3", "invalid version `01.1.3`: major has a leading zero"},
      {"0.1.x", "invalid version `0.1.x`: patch is not a number"},
      {"0.1.3-", "invalid version `0.1.3-`: empty pre-release identifier"},
      {"0.1.3-rc..1", "invalid version `0.1.3-rc..1`: empty pre-release identifier"},
      {"0.1.3-01", "invalid version `0.1.3-01`: pre-release identifier `01` has a leading zero"},
      {"0.1.3-r_c", "invalid version `0.1.3-r_c`: pre-release identifier `r_c` holds a character other than 0-9, A-Z, a-z and -"},
      {"0.1.3+", "invalid version `0.1.3+`: empty build identifier"},
      {"0.1.99999999999999999999", "invalid version `0.1.99999999999999999999`: patch is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto v = parse_semantic_version(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << v.error();
      // Printing must give back the same text, which shows that the build part is kept even though
      // ordering ignores it.
      EXPECT_EQ(to_string(*v), c.text);
    } else {
      EXPECT_THAT(v, HasError(std::string(c.error)));
    }
  }
}

TEST(ShellVersions, PrecedenceIgnoresBuildAndRanksPreReleasesLower) {
  // Each strictly below the next.
  const std::string_view chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                    "1.0.1",        "1.1.0",         "2.0.0",            "10.0.0"};
  // Stops one short of the end because each pass also reads chain[i + 1]. The chain covers the
  // less obvious rules: 1.0.0-beta.2 comes before 1.0.0-beta.11 because numeric identifiers
  // compare as numbers, where text order would put 11 first, and 1.0.0-alpha.1 comes before
  // 1.0.0-alpha.beta because numbers rank below words.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + std::string(chain[i + 1]));
    const auto a = parse_semantic_version(chain[i]);
    const auto b = parse_semantic_version(chain[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_precedence(*a, *b), std::strong_ordering::less);
    EXPECT_TRUE(is_newer(*b, *a));
    // Asked in the opposite direction as well, so an is_newer that said yes to everything would
    // fail.
    EXPECT_FALSE(is_newer(*a, *b));
  }
  const auto plain = parse_semantic_version("0.1.3");
  const auto built = parse_semantic_version("0.1.3+b1");
  ASSERT_TRUE(plain && built);
  // This equality is why the feed test below expects 0.1.3+b1 to be no update over 0.1.3.
  EXPECT_EQ(compare_precedence(*plain, *built), std::strong_ordering::equal);
}

// Makes a feed in which only the version varies. The text is pasted into the JSON unescaped, so it
// must hold no quote or backslash. The one package is listed under the full key for WINDOWS,
// installer included, so choosing an entry cannot be what fails.
std::string feed_with_version(std::string_view version) {
  return R"({"version":")" + std::string(version) +
         R"(","notes":"Faster scans","pub_date":"2026-12-01T10:00:00Z","platforms":{"windows-x86_64-nsis":)"
         R"({"url":"https://quarl.io/d/0.1.4.exe","signature":"c2ln"}}})";
}

TEST(ShellUpdateFeed, OnlyAStrictlyNewerVersionIsAnUpdate) {
  struct Case {
    std::string_view version;
    bool update;
  };
  // A pre-release ranks below its own release but above every lower one: 0.1.3-rc.1 is no update
  // over 0.1.3, while 0.2.0-rc.1 is.
  const Case cases[] = {
      {"0.1.3", false}, {"0.1.3+b1", false}, {"0.1.2", false},     {"0.1.3-rc.1", false},
      {"0.1.4", true},  {"0.2.0-rc.1", true}, {"1.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version));
    const auto feed = read_update_feed(feed_with_version(c.version));
    ASSERT_TRUE(feed) << feed.error();
    const auto update = evaluate_feed(*feed, CURRENT, WINDOWS);
    // There are two layers here. The outer result is an error if the feed cannot be evaluated, and
    // the optional inside it is empty if nothing newer is offered. The outer one must be checked
    // before has_value(), and the inner one before it is dereferenced further down.
    ASSERT_TRUE(update) << update.error();
    ASSERT_EQ(update->has_value(), c.update);
    if (!c.update) continue;
    EXPECT_EQ((*update)->version, c.version);
    EXPECT_EQ((*update)->current_version, "0.1.3");
    EXPECT_EQ((*update)->notes, "Faster scans");
    EXPECT_EQ((*update)->date, "2026-12-01T10:00:00Z");
    EXPECT_EQ((*update)->package, (PlatformEntry{.url = "https://quarl.io/d/0.1.4.exe", .signature = "c2ln"}));
  }
}

TEST(ShellUpdateFeed, ReadingRefusesWhatIsNotAFeed) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Errors inside the feed name the path to the value, as in `platforms.windows-x86_64`. In the
  // cut-off row the closing parenthesis belongs to the raw string, so the feed is the 19
  // characters `{"version":"0.1.4",` and the error points at column 19, where the text ends.
  const Case cases[] = {
      {R"({"version":"garbage","url":"https://a/b","signature":"s"})",
       "read update feed: invalid version `garbage`: expected major.minor.patch"},
      {R"({"url":"https://a/b","signature":"s"})", "read update feed: missing field `version`"},
      {R"({"version":4})", "read update feed: version: invalid type: integer `4`, expected a string"},
      {R"([1])", "read update feed: invalid type: sequence, expected a map"},
      {R"({"version":"0.1.4",)", "read update feed: EOF while parsing a value at line 1 column 19"},
      {R"({"version":"0.1.4","notes":false})", "read update feed: notes: invalid type: boolean `false`, expected a string"},
      {R"({"version":"0.1.4","platforms":[]})", "read update feed: platforms: invalid type: sequence, expected a map"},
      {R"({"version":"0.1.4","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "read update feed: platforms.windows-x86_64: missing field `url`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_THAT(read_update_feed(c.text), HasError(std::string(c.error)));
  }
  // Notes and date are optional.
  const auto bare = read_update_feed(R"({"version":"0.1.4","notes":null,"url":"https://a/b","signature":"s"})");
  // A null `notes` is accepted and reads as an empty string, unlike the `false` refused above,
  // while the absent `pub_date` stays unset.
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->notes, "");
  EXPECT_FALSE(bare->pub_date.has_value());
}

TEST(ShellUpdateFeed, PlatformKeyWithInstallerFirstThenWithoutThenTopLevel) {
  struct Case {
    std::string_view name;
    std::string_view feed;
    std::string_view url;  // chosen package, or the error
    bool ok;
  };
  // Each url differs, so the one returned tells which entry was taken. An entry for another
  // installer is passed over: with only the msi and plain keys present, the plain one is used. The
  // top level serves only a feed without platforms, so the row listing just linux-x86_64 fails
  // even though it has a top-level url and signature. In the last row a url without a signature
  // does not count as a package.
  const Case cases[] = {
      {"both keys", R"({"version":"0.1.4","platforms":{"windows-x86_64":{"url":"https://a/plain","signature":"s"},)"
                    R"("windows-x86_64-nsis":{"url":"https://a/nsis","signature":"s"}}})",
       "https://a/nsis", true},
      {"without the installer kind",
       R"({"version":"0.1.4","platforms":{"windows-x86_64-msi":{"url":"https://a/msi","signature":"s"},)"
       R"("windows-x86_64":{"url":"https://a/plain","signature":"s"}}})",
       "https://a/plain", true},
      {"top level", R"({"version":"0.1.4","url":"https://a/top","signature":"s"})", "https://a/top", true},
      {"other platforms only",
       R"({"version":"0.1.4","url":"https://a/top","signature":"s",)"
       R"("platforms":{"linux-x86_64":{"url":"https://a/linux","signature":"s"}}})",
       "the update feed has no package for windows-x86_64-nsis or windows-x86_64", false},
      {"nothing", R"({"version":"0.1.4","url":"https://a/top"})",
       "the update feed names no package: it has neither platforms nor url and signature", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const auto feed = read_update_feed(c.feed);
    ASSERT_TRUE(feed) << feed.error();
    const auto entry = choose_platform_entry(*feed, WINDOWS);
    if (c.ok) {
      ASSERT_TRUE(entry) << entry.error();
      EXPECT_EQ(entry->url, c.url);
    } else {
      EXPECT_THAT(entry, HasError(std::string(c.url)));
    }
  }
  // The installer is handed in, but the operating system is that of the running program, so the
  // check for linux holds only when the tests run there.
  const UpdateTarget here = running_target("nsis");
  EXPECT_EQ(here.os, "linux");
  EXPECT_EQ(here.installer, "nsis");
}

TEST(ShellUpdateFeed, PackagesComeOverHttpsOnly) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://quarl.io/d/0.1.4.exe", true},
      {"HTTPS://quarl.io/d/0.1.4.exe", true},
      {"http://quarl.io/d/0.1.4.exe", false},
      {"file:///tmp/0.1.4.exe", false},
      {"https://", false},
      {"http://127.0.0.1:8080/d.exe", build::UPDATE_ALLOWS_LOOPBACK_HTTP},
      {"http://127.0.0.1.example.com/d.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    if (c.allowed) {
      EXPECT_THAT(check_update_address(c.url), IsOk());
    } else {
      EXPECT_THAT(check_update_address(c.url),
                  HasError("update address " + std::string(c.url) + " refused: updates are fetched over https only"));
    }
  }
  const auto feed = read_update_feed(R"({"version":"0.1.4","url":"http://quarl.io/d.exe","signature":"s"})");
  ASSERT_TRUE(feed);
  // The feed offers a newer version with a usable entry, so the address is all that is left to
  // refuse. The refusal must come out as an error and not as the empty result that means there is
  // no update.
  EXPECT_THAT(evaluate_feed(*feed, CURRENT, WINDOWS),
              HasError("update address http://quarl.io/d.exe refused: updates are fetched over https only"));
}

// A test build's plain-http allowance holds for the host 127.0.0.1 as the fetching library reads
// the address, not for whatever merely begins with those characters.
TEST(ShellUpdateFeed, LoopbackAllowanceComparesTheParsedSchemeAndHost) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/d.exe", true},
      {"http://127.0.0.1/d.exe", true},
      {"HTTP://127.0.0.1:1/latest.json", true},
      {"http://user@127.0.0.1:8080/d.exe", true},
      {"http://127.0.0.1:1@localhost:8080/pkg", false},
      {"http://127.0.0.1@example.com/pkg", false},
      {"http://127.0.0.1.example.com/d.exe", false},
      {"http://localhost:8080/d.exe", false},
      {"ftp://127.0.0.1/d.exe", false},
      {"http://127.0.0.1:notaport/d.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    if (c.allowed) {
      EXPECT_THAT(check_update_address(c.url, true), IsOk());
    } else {
      EXPECT_THAT(check_update_address(c.url, true),
                  HasError("update address " + std::string(c.url) + " refused: updates are fetched over https only"));
    }
    // With the allowance off, every row is refused, including those just accepted, so the flag
    // alone lets them in.
    EXPECT_THAT(check_update_address(c.url, false), HasError("update address " + std::string(c.url) +
                                                             " refused: updates are fetched over https only"));
  }
}

// The signature file with `line` (0-based) replaced.
std::string with_line(std::string file, std::size_t line, std::string_view text) {
  std::size_t start = 0;
  // Each pass moves to the character after the next newline. The file must have the requested
  // line: find() returns npos when no newline is left, and npos + 1 wraps to 0, the start of the
  // file.
  for (std::size_t i = 0; i < line; ++i) start = file.find('\n', start) + 1;
  const std::size_t end = file.find('\n', start);
  // The newline at `end` stays in place, so the lines after it keep their numbers.
  return file.replace(start, end - start, text);
}

// The signature blob (line 1) with its first two bytes, the algorithm, replaced.
std::string with_algorithm(const std::string& file, std::string_view algorithm) {
  std::size_t start = file.find('\n') + 1;
  const std::string line = file.substr(start, file.find('\n', start) - start);
  // Decoding never yields more bytes than there are Base64 characters, so the length of the line
  // is room enough. `len` receives the real count, and without the resize below the unused zero
  // bytes would be encoded again as part of the blob.
  std::string blob(line.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), line.data(), line.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  blob.resize(len);
  // The replacement must also be two bytes long, so that the key id and signature behind it stay
  // where they are.
  blob.replace(0, 2, algorithm);
  return with_line(file, 1, to_base64(blob));
}

TEST(ShellUpdateSignature, PackagesVerifyOnlyAgainstTheirKey) {
  const std::string package = signing_fixture("package.bin");
  const std::string prehashed = signing_fixture("package.bin.minisig");
  const std::string legacy = signing_fixture("package.bin.legacy.minisig");
  const std::string key = to_base64(signing_fixture("test.pub"));
  const std::string other_key = to_base64(signing_fixture("other.pub"));
  // Read from the comment line of each key file, so the ids in the expected errors follow the
  // fixtures if the keys are replaced.
  const std::string test_id = testing::key_id_of(signing_fixture("test.pub"));
  const std::string other_id = testing::key_id_of(signing_fixture("other.pub"));
  // 152 Base64 characters stand for a file of 112 to 114 bytes. An empty or cut-off key fixture
  // stops the test here, before the rows can fail for misleading reasons.
  ASSERT_EQ(key.size(), 152u);

  struct Case {
    std::string_view name;
    // Owned strings and not views, because several rows build their altered package or signature
    // in place, and a view of such a temporary would dangle once the table is built.
    std::string package;
    std::string signature;
    std::string key;
    std::string error;  // empty: accepted
  };
  // In minisign, `Ed` marks a signature over the file itself and `ED` one over its hash, so
  // relabelling a pre-hashed signature as `Ed` makes it fail against an unchanged package. The
  // trusted comment is covered by a second signature, which is why altering it gives an error of
  // its own while the package still matches. Putting `q` in place of the first byte keeps the
  // length the same, and needs a package that does not already begin with `q`.
  const Case cases[] = {
      {"pre-hashed", package, to_base64(prehashed), key, ""},
      {"plain", package, to_base64(legacy), key, ""},
      {"changed package, pre-hashed", package + "x", to_base64(prehashed), key,
       "the update package does not match its signature"},
      {"changed package, plain", "q" + package.substr(1), to_base64(legacy), key,
       "the update package does not match its signature"},
      {"changed trusted comment", package, to_base64(with_line(prehashed, 2, "trusted comment: quarl-tunedesk 9.9.9")),
       key, "the trusted comment of the update signature does not match its signature"},
      {"form swapped", package, to_base64(with_algorithm(prehashed, "Ed")), key,
       "the update package does not match its signature"},
      {"unknown algorithm", package, to_base64(with_algorithm(prehashed, "EX")), key,
       "the update signature uses an unknown algorithm"},
      {"another key", package, to_base64(signing_fixture("package.bin.other.minisig")), key,
       "the update was signed with key " + other_id + ", not with the update signing key " + test_id},
      {"checked against another key", package, to_base64(prehashed), other_key,
       "the update was signed with key " + test_id + ", not with the update signing key " + other_id},
      {"signature not Base64", package, "not base64!", key, "the update signature is not valid Base64"},
      {"signature file given raw", package, prehashed, key, "the update signature is not valid Base64"},
      {"signature not a signature file", package, to_base64("untrusted comment: x\nabc\n"), key,
       "the update signature is not a minisign signature"},
      {"empty key", package, to_base64(prehashed), "", "no update signing key is built in, so no update can be trusted"},
      {"key not Base64", package, to_base64(prehashed), "%%%", "the update signing key is not valid Base64"},
      {"key not a key file", package, to_base64(prehashed), to_base64("hello"),
       "the update signing key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The rows with a bad key pass a good package and signature, so the error they expect can only
    // come from the key.
    const auto checked = verify_update_signature(c.package, c.signature, c.key);
    if (c.error.empty()) {
      EXPECT_THAT(checked, IsOk());
    } else {
      EXPECT_THAT(checked, HasError(c.error));
    }
  }
}

}  // namespace
}  // namespace td::shell
