#include "shell/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "shell/signing_fixtures.h"
#include "support/files.h"
#include "support/http_stand_in.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td::shell {
namespace {

using td::testing::ErrorContains;
using td::testing::HasError;
using td::testing::HttpStandIn;
using td::testing::IsOk;
using td::testing::StandInReply;
using td::testing::TempFolder;
using testing::signing_fixture;
using testing::to_base64;
using Kind = DownloadEvent::Kind;

// Has to agree with the literal "0.1.3" used below: the "same version" feed expects no update
// because it equals this value, and found updates must report it as current_version.
const SemanticVersion CURRENT{.major = 0, .minor = 1, .patch = 3};
// os and arch joined by a dash give the platform key that feed() writes, "linux-x86_64". Changing
// either one here without changing feed() leaves the feed without an entry for this target.
const UpdateTarget LINUX{.os = "linux", .arch = "x86_64", .installer = "exe"};
// A generous bound for checks that are expected to be answered. The time-out test passes its own,
// shorter limit.
constexpr std::chrono::milliseconds CHECK_TIMEOUT{15000};

// Returns a fresh policy by value, so a test can switch off one permission or lower one limit in
// its copy without affecting other tests.
UpdatePolicy test_policy() {
  return UpdatePolicy{.pubkey = to_base64(signing_fixture("test.pub")), .allow_loopback_http = true};
}

// Builds a one-platform feed by plain concatenation, so arguments must not contain characters that
// JSON would need escaped. Inside the raw string, \n stays a backslash and an n; it becomes a line
// break only when the feed is parsed, which the check on notes relies on.
std::string feed(std::string_view version, std::string_view url, std::string_view signature = "c2ln") {
  return R"({"version":")" + std::string(version) + R"(","notes":"Faster scans\nFewer notes","platforms":{)"
         R"("linux-x86_64":{"url":")" + std::string(url) + R"(","signature":")" + std::string(signature) + R"("}}})";
}

// An "installed program" in a folder of its own, so leftovers of a download can be seen.
struct Installed {
  // Declared before exe because members are initialised in declaration order and exe is built from
  // this folder's path.
  TempFolder folder{"updater"};
  std::filesystem::path exe = folder.path() / "quarl-tunedesk";
  // Differs from the package fixture, so a replaced program can be told from an untouched one by
  // its bytes.
  std::string bytes = "#!/bin/sh\necho 0.1.3\n";
  Installed() {
    std::ofstream(exe, std::ios::binary) << bytes;
    // The stream above is a temporary and is closed by now, so the content is complete. Both
    // download tests expect 0755 afterwards: a successful install has to end with this mode, a
    // failed one must not disturb it.
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
  }
  // Directory order is unspecified and the names are not sorted. The callers compare against a
  // list of one name, where order cannot matter; a test expecting several files would have to sort
  // first.
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename());
    return names;
  }
};

// The signature is left to the caller, so that a valid package can be paired with a signature made
// by another key.
AvailableUpdate offered(const HttpStandIn& server, std::string signature) {
  return AvailableUpdate{.version = "0.2.0",
                         .current_version = "0.1.3",
                         .package = {.url = server.base_url() + "/d/quarl-tunedesk-0.2.0", .signature = std::move(signature)}};
}

TEST(ShellUpdaterCheck, FeedAnswers) {
  HttpStandIn server;
  const std::string pkg = server.base_url() + "/d/pkg";
  struct Case {
    std::string name;
    std::vector<StandInReply> replies;
    std::string version;  // empty: no update
    std::string error;    // empty: succeeds
  };
  // The prefix "fetch update feed: " appears when the feed request itself fails or is redirected
  // to a refused address. A refused package address comes without it, because by then the feed was
  // fetched and read.
  const Case cases[] = {
      {"same version", {StandInReply::json(200, feed("0.1.3", pkg))}, "", ""},
      {"newer", {StandInReply::json(200, feed("0.2.0", pkg))}, "0.2.0", ""},
      {"no content", {StandInReply{.status = 204}}, "", ""},
      {"redirected on the same host",
       {StandInReply{.status = 302, .headers = {{"Location", "/moved/latest.json"}}},
        StandInReply::json(200, feed("0.2.0", pkg))},
       "0.2.0", ""},
      {"redirected to plain http elsewhere",
       {StandInReply{.status = 301, .headers = {{"Location", "http://example.com/latest.json"}}}},
       "",
       "fetch update feed: update address http://example.com/latest.json refused: updates are fetched over https only"},
      {"server error", {StandInReply{.status = 503, .content_type = "text/plain", .body_parts = {"down"}}}, "",
       "fetch update feed: " + server.base_url() + "/latest.json: the server answered 503 Service Unavailable"},
      {"package over plain http elsewhere", {StandInReply::json(200, feed("0.2.0", "http://example.com/pkg"))}, "",
       "update address http://example.com/pkg refused: updates are fetched over https only"},
      {"not a feed", {StandInReply::json(200, "<html>")}, "",
       "read update feed: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the replies for this case while the server, and its log of received requests,
    // carries on across cases.
    server.script(c.replies);
    // The result has two layers: the outer one holds either an answer or an error, the inner one
    // is empty when there is nothing newer. "No content" and "same version" are therefore
    // successes with an empty inner value.
    const auto found = check_for_update({server.base_url() + "/latest.json"}, CURRENT, LINUX, test_policy(), CHECK_TIMEOUT);
    if (!c.error.empty()) {
      EXPECT_THAT(found, HasError(c.error));
      continue;
    }
    ASSERT_TRUE(found) << found.error();
    // Asserted rather than expected, because the lines below dereference the inner value.
    ASSERT_EQ(found->has_value(), !c.version.empty());
    if (!found->has_value()) continue;
    EXPECT_EQ((*found)->version, c.version);
    EXPECT_EQ((*found)->current_version, "0.1.3");
    EXPECT_EQ((*found)->notes, "Faster scans\nFewer notes");
    EXPECT_EQ((*found)->package.url, pkg);
  }
  // The log counts from zero over all cases: the first three cases make requests 0, 1 and 2, the
  // redirect case makes 3 for /latest.json and 4 for the address it was sent to. Inserting a case
  // before the redirect, or reordering the cases, shifts this index.
  EXPECT_EQ(server.received().at(4).path, "/moved/latest.json");
}

TEST(ShellUpdaterCheck, TimeOutAndFallbackEndpoint) {
  HttpStandIn slow;
  // The status line is held back for 3000 ms while the check below allows 1000 ms, so the limit
  // expires before anything is received.
  slow.script({StandInReply{.status = 200, .body_parts = {feed("0.2.0", "https://a/b")},
                            .delay_before_status = std::chrono::milliseconds(3000)}});
  const std::string endpoint = slow.base_url() + "/latest.json";
  const auto timed_out = check_for_update({endpoint}, CURRENT, LINUX, test_policy(), std::chrono::milliseconds(1000));
  // Matched in two pieces, since the wording between the address and "timed out" is not fixed by
  // this test.
  EXPECT_THAT(timed_out, ErrorContains("fetch update feed: " + endpoint + ": "));
  EXPECT_THAT(timed_out, ErrorContains("timed out"));

  // The first endpoint that answers wins.
  HttpStandIn good;
  good.script({StandInReply::json(200, feed("0.2.0", "https://a/b"))});
  // Nothing is expected to listen on port 1 of the loopback address, so the first endpoint fails
  // at once and the second has to supply the answer.
  const auto found = check_for_update({"http://127.0.0.1:1/latest.json", good.base_url() + "/latest.json"}, CURRENT,
                                      LINUX, test_policy(), CHECK_TIMEOUT);
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());

  // A release build asks nothing of a plain-http address.
  UpdatePolicy release = test_policy();
  release.allow_loopback_http = false;
  EXPECT_THAT(check_for_update({good.base_url() + "/latest.json"}, CURRENT, LINUX, release, CHECK_TIMEOUT),
              HasError("fetch update feed: update address " + good.base_url() +
                       "/latest.json refused: updates are fetched over https only"));
  // The one request is from the fallback check above. A second entry would mean the refused
  // address had been contacted before the policy was applied.
  EXPECT_EQ(good.received().size(), 1u);
}

TEST(ShellUpdaterDownload, EventsAddUpAndComeInOrder) {
  const std::string package = signing_fixture("package.bin");
  const std::string signature = to_base64(signing_fixture("package.bin.minisig"));
  // Three pieces of 10 bytes, 10 bytes and the rest. They need not match the progress events one
  // to one, so the test adds up chunk lengths instead of counting events.
  const std::vector<std::string> parts = {package.substr(0, 10), package.substr(10, 10), package.substr(20)};
  struct Case {
    std::string name;
    bool chunked;
  };
  for (const Case& c : {Case{"announced length", false}, Case{"chunked", true}}) {
    SCOPED_TRACE(c.name);
    HttpStandIn server;
    server.script({StandInReply{.status = 200, .content_type = "application/octet-stream", .body_parts = parts,
                                .delay_between_parts = std::chrono::milliseconds(20), .chunked = c.chunked}});
    Installed installed;
    std::vector<DownloadEvent> events;
    std::vector<std::filesystem::perms> modes_while_downloading;
    // Runs during the download and lists the folder at each progress event. Any entry other than
    // the program is taken to be the partial download, whose mode can be seen only now because it
    // is gone once the install ends.
    const auto progress = [&](const DownloadEvent& e) {
      events.push_back(e);
      if (e.kind != Kind::progress) return;
      for (const auto& entry : std::filesystem::directory_iterator(installed.folder.path())) {
        if (entry.path() != installed.exe) modes_while_downloading.push_back(entry.status().permissions());
      }
    };
    ASSERT_THAT(download_and_install(offered(server, signature), installed.exe, test_policy(), progress), IsOk());

    // One started, at least one progress and one finished event. The assertion also protects
    // front() and back() from an empty vector.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, Kind::started);
    if (c.chunked) {
      // A chunked reply announces no total, so the started event has to leave the length empty
      // rather than report zero.
      EXPECT_FALSE(events.front().content_length.has_value());
    } else {
      EXPECT_EQ(events.front().content_length, package.size());
    }
    EXPECT_EQ(events.back().kind, Kind::finished);
    std::uint64_t sum = 0;
    // Skips the first and last event. Writing i + 1 < size() avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, Kind::progress);
      sum += events[i].chunk_length;
    }
    EXPECT_EQ(sum, package.size());
    // Without this the loop below would pass with nothing to check, for instance if the partial
    // file were kept in some other folder.
    ASSERT_FALSE(modes_while_downloading.empty());
    for (const auto mode : modes_while_downloading) EXPECT_EQ(mode, std::filesystem::perms(0600));

    EXPECT_EQ(td::testing::read_file_bytes(installed.exe), package);
    EXPECT_EQ(std::filesystem::status(installed.exe).permissions(), std::filesystem::perms(0755));
    EXPECT_THAT(installed.files(), ::testing::ElementsAre("quarl-tunedesk"));
  }
}

TEST(ShellUpdaterDownload, AFailureLeavesTheInstalledProgramAsItWas) {
  const std::string package = signing_fixture("package.bin");
  const std::string good = to_base64(signing_fixture("package.bin.minisig"));
  const auto serve = [](std::string body) {
    return StandInReply{.status = 200, .content_type = "application/octet-stream", .body_parts = {std::move(body)}};
  };
  struct Case {
    std::string name;
    StandInReply reply;
    std::string signature;
    std::string error;  // a part of it
    // Defaults to the ordinary policy, so only the cases that depend on a different limit or a
    // missing key name one.
    UpdatePolicy policy = test_policy();
  };
  UpdatePolicy small = test_policy();
  small.max_package_bytes = 16;
  // Each case breaks one thing. "Cut off part-way" sends the first 12 bytes and closes, and the
  // tampered package keeps its length and changes only its first byte, so the signature has to
  // catch it.
  const Case cases[] = {
      {"tampered package", serve("X" + package.substr(1)), good, "the update package does not match its signature"},
      {"signature of another key", serve(package), to_base64(signing_fixture("package.bin.other.minisig")),
       "the update was signed with key"},
      {"cut off part-way",
       StandInReply{.status = 200, .content_type = "application/octet-stream",
                    .body_parts = {package.substr(0, 12), package.substr(12)}, .close_after_parts = 1},
       good, "download update: "},
      {"not found", StandInReply{.status = 404, .content_type = "text/plain", .body_parts = {"gone"}}, good,
       ": the server answered 404 Not Found"},
      {"larger than the limit", serve(package), good, "the update package is larger than the limit of 16 bytes", small},
      {"no key built in", serve(package), good, "no update signing key is built in, so no update can be trusted",
       UpdatePolicy{.allow_loopback_http = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpStandIn server;
    server.script({c.reply});
    Installed installed;
    // Read back from disk before the attempt, so the comparison afterwards is between two states
    // of the same file.
    const std::string before = td::testing::read_file_bytes(installed.exe);
    EXPECT_THAT(download_and_install(offered(server, c.signature), installed.exe, c.policy, {}),
                ErrorContains(c.error));
    EXPECT_EQ(td::testing::read_file_bytes(installed.exe), before);
    EXPECT_EQ(std::filesystem::status(installed.exe).permissions(), std::filesystem::perms(0755));
    // The program being alone in its folder shows that a failed attempt also removes its partial
    // download.
    EXPECT_THAT(installed.files(), ::testing::ElementsAre("quarl-tunedesk"));
  }
}

TEST(ShellUpdaterDownload, EventsAsThePageReadsThem) {
  EXPECT_EQ(download_event_json({.kind = Kind::started, .content_length = 42}),
            R"({"event":"Started","data":{"contentLength":42}})");
  // An unknown length drops the contentLength key but keeps an empty data object, whereas Finished
  // carries no data key at all.
  EXPECT_EQ(download_event_json({.kind = Kind::started}), R"({"event":"Started","data":{}})");
  EXPECT_EQ(download_event_json({.kind = Kind::progress, .chunk_length = 7}),
            R"({"event":"Progress","data":{"chunkLength":7}})");
  EXPECT_EQ(download_event_json({.kind = Kind::finished}), R"({"event":"Finished"})");
}

TEST(ShellUpdaterRestart, StartsTheGivenFileWithItsArguments) {
  TempFolder folder("restart");
  const std::filesystem::path marker = folder.path() / "marker";
  // With sh -c, the first argument after the script becomes $0. Passing the marker path this way
  // keeps it out of the script text, so it needs no quoting for the shell.
  const auto pid = start_program("/bin/sh", {"-c", "printf started > \"$0\"", marker.string()});
  ASSERT_TRUE(pid) << pid.error();
  int status = 0;
  // Waiting makes sure the shell has finished writing before the marker is read, and reaps the
  // child. It works only because start_program returns the pid of a direct child.
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(td::testing::read_file_bytes(marker), "started");

  // A program that cannot be started has to come back as an error in the caller, not as a pid
  // whose process exits later.
  EXPECT_THAT(start_program(folder.path() / "missing", {}),
              HasError("start " + (folder.path() / "missing").string() + ": No such file or directory"));
  const auto self = running_executable();
  ASSERT_TRUE(self) << self.error();
  // Tied to the name of the test binary; renaming the build target means changing this string.
  EXPECT_EQ(self->filename(), "shell_updater_test");
}

}  // namespace
}  // namespace td::shell
