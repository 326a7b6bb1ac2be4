/*
 * Reads an update feed, picks the package for this build and checks a downloaded package against a
 * minisign key. Feed text becomes an UpdateFeed, and evaluate_feed turns that into an
 * AvailableUpdate when the offered version is newer and the package address is acceptable. The
 * signature check is a separate step that works on the package bytes once they are in memory.
 * Functions here keep no state between calls and report failure through their result, so a caller
 * must look at it before going on.
 */
#include "shell/update.h"

#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "json/ascii.h"
#include "json/value.h"
#include "shell/update_key.h"

namespace td::shell {
namespace {

using td::json::Value;

// Null counts as a wrong type here, whereas optional_string_member treats it like an absent
// member.
td::Result<std::string> string_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr) return td::fail("missing field `" + std::string(key) + "`");
  if (v->kind != Value::Kind::string) return td::fail(std::string(key) + ": " + td::json::invalid_type(*v, "a string"));
  return v->text;
}

// A member that may be absent or null.
td::Result<std::optional<std::string>> optional_string_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr || v->kind == Value::Kind::null) return std::optional<std::string>{};
  if (v->kind != Value::Kind::string) return td::fail(std::string(key) + ": " + td::json::invalid_type(*v, "a string"));
  return std::optional<std::string>{v->text};
}

// The members are read in the order written, so an entry lacking both is reported as missing its
// url.
td::Result<PlatformEntry> read_entry(const Value& v) {
  if (v.kind != Value::Kind::object) return td::fail(td::json::invalid_type(v, "a map"));
  return PlatformEntry{.url = TRY(string_member(v, "url")), .signature = TRY(string_member(v, "signature"))};
}

td::Result<UpdateFeed> read_feed(std::string_view text) {
  const Value root = TRY(td::json::parse_value(text));
  if (root.kind != Value::Kind::object) return td::fail(td::json::invalid_type(root, "a map"));
  UpdateFeed feed;
  feed.version = TRY(string_member(root, "version"));
  // Parsed just to reject a malformed version early; the feed keeps the text as it was given.
  TRY_STATUS(parse_semantic_version(feed.version));
  feed.notes = TRY(optional_string_member(root, "notes")).value_or("");
  feed.pub_date = TRY(optional_string_member(root, "pub_date"));
  if (const Value* platforms = root.find("platforms"); platforms != nullptr && platforms->kind != Value::Kind::null) {
    if (platforms->kind != Value::Kind::object) {
      return td::fail("platforms: " + td::json::invalid_type(*platforms, "a map"));
    }
    // Set even when the object is empty. An empty "platforms" therefore ends in "no package" later
    // on, and the top-level url and signature are not consulted.
    feed.platforms.emplace();
    for (const auto& [key, value] : platforms->members) {
      // One malformed entry fails the whole feed, even if it belongs to another platform.
      feed.platforms->emplace_back(key, TRY_CTX(read_entry(value), "platforms." + key));
    }
    return feed;
  }
  auto url = TRY(optional_string_member(root, "url"));
  auto signature = TRY(optional_string_member(root, "signature"));
  // With just one of the two present, top_level stays unset and no error is raised here;
  // choose_platform_entry reports it once a package is needed.
  if (url && signature) feed.top_level = PlatformEntry{.url = std::move(*url), .signature = std::move(*signature)};
  return feed;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds `s` alone, so `prefix` must already be in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// ---- Signatures -----------------------------------------------------------------------------------

constexpr std::size_t KEY_ID_BYTES = 8;
// 2 + 8 + 32 = 42 bytes.
constexpr std::size_t PUBLIC_KEY_BLOB = 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;  // "Ed", id, key
// 2 + 8 + 64 = 74 bytes.
constexpr std::size_t SIGNATURE_BLOB = 2 + KEY_ID_BYTES + crypto_sign_BYTES;           // algorithm, id, signature
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::optional<std::string> from_base64(std::string_view text) {
  text = trim(text);
  // Four characters give three bytes, and the extra three cover a remainder: 56 characters reserve
  // 45 bytes for the 42 they decode to. The string is cut to the real length afterwards.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first character it cannot use and may still
  // report success, so the end is compared with the end of the text. No characters are set to be
  // ignored, which means a line break inside the text is refused too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line end adds no empty line:
  // "a\nb\n" gives two lines, while "a\n\nb" gives three.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// As the signing tool shows a key id: the eight bytes read little-endian, in upper-case hex.
std::string key_id_text(std::string_view id) {
  std::uint64_t v = 0;
  // Starts at the last byte, which becomes the most significant: bytes 01 02 03 04 05 06 07 08
  // read as 0807060504030201.
  for (std::size_t i = KEY_ID_BYTES; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(id[i]);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Returns the whole decoded blob, with the algorithm and key id still in front, because the caller
// needs the id as well as the key.
td::Result<std::string> read_public_key(std::string_view pubkey) {
  if (trim(pubkey).empty()) return td::fail("no update signing key is built in, so no update can be trusted");
  const auto file = from_base64(pubkey);
  if (!file) return td::fail("the update signing key is not valid Base64");
  const auto lines = lines_of(*file);
  const auto bad = [] { return td::fail("the update signing key is not a minisign public key"); };
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return bad();
  const auto blob = from_base64(lines[1]);
  if (!blob || blob->size() != PUBLIC_KEY_BLOB || blob->substr(0, 2) != "Ed") return bad();
  return *blob;
}

}  // namespace

// Adds the prefix in one place, so the errors inside read_feed stay bare.
td::Result<UpdateFeed> read_update_feed(std::string_view text) {
  auto feed = read_feed(text);
  if (!feed) return td::fail("read update feed: " + feed.error());
  return feed;
}

// Decided by the compiler's target, not by the machine the program runs on. An x86_64 Linux build
// with installer "deb" answers to "linux-x86_64-deb" and "linux-x86_64". Systems other than
// Windows and Apple's count as "linux".
UpdateTarget running_target(std::string_view installer) {
#if defined(_WIN32)
  constexpr std::string_view OS = "windows";
#elif defined(__APPLE__)
  constexpr std::string_view OS = "darwin";
#else
  constexpr std::string_view OS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view ARCH = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view ARCH = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr std::string_view ARCH = "i686";
#else
  constexpr std::string_view ARCH = "unknown";
#endif
  return UpdateTarget{.os = std::string(OS), .arch = std::string(ARCH), .installer = std::string(installer)};
}

td::Result<PlatformEntry> choose_platform_entry(const UpdateFeed& feed, const UpdateTarget& target) {
  if (!feed.platforms) {
    if (feed.top_level) return *feed.top_level;
    return td::fail("the update feed names no package: it has neither platforms nor url and signature");
  }
  const std::string without = target.os + "-" + target.arch;
  const std::string with = without + "-" + target.installer;
  // The wanted keys form the outer loop, so the key with the installer wins even if the feed lists
  // the general one first. Of duplicate keys the first is taken.
  for (const std::string& wanted : {with, without}) {
    for (const auto& [key, entry] : *feed.platforms) {
      if (key == wanted) return entry;
    }
  }
  return td::fail("the update feed has no package for " + with + " or " + without);
}

td::Result<std::optional<AvailableUpdate>> evaluate_feed(const UpdateFeed& feed, const SemanticVersion& current,
                                                         const UpdateTarget& target) {
  return evaluate_feed(feed, current, target, build_allows_loopback_http());
}

td::Result<std::optional<AvailableUpdate>> evaluate_feed(const UpdateFeed& feed, const SemanticVersion& current,
                                                         const UpdateTarget& target, bool allow_loopback_http) {
  const SemanticVersion offered = TRY_CTX(parse_semantic_version(feed.version), "read update feed");
  // Tested before the package is chosen: a feed that offers nothing newer is a plain "no update",
  // even if it has no package for this platform or gives an address that would be refused.
  if (!is_newer(offered, current)) return std::optional<AvailableUpdate>{};
  PlatformEntry package = TRY(choose_platform_entry(feed, target));
  TRY_STATUS(check_update_address(package.url, allow_loopback_http));
  return std::optional<AvailableUpdate>{AvailableUpdate{
      .version = feed.version,
      .current_version = to_string(current),
      .notes = feed.notes,
      .date = feed.pub_date.value_or(""),
      .package = std::move(package),
  }};
}

namespace {

// Read by the same parser that fetches it, so what is checked is where the request goes: a prefix
// test would take http://127.0.0.1:1@localhost/, whose host is localhost.
bool is_loopback_http(std::string_view url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  // c_str() would end at an embedded NUL, and the parser would then judge a shorter address than
  // the one passed in.
  if (!parsed || url.find('\0') != std::string_view::npos) return false;
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  // curl allocates each part, so it is copied and released here. A part that cannot be read comes
  // back empty and matches neither comparison below.
  const auto part = [&](CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::string();
    std::string out(text);
    curl_free(text);
    return out;
  };
  // The host is compared as text, so "localhost" is refused although it usually means the same
  // machine. The port plays no part.
  return ascii_iequals(part(CURLUPART_SCHEME), "http") && part(CURLUPART_HOST) == "127.0.0.1";
}

}  // namespace

bool build_allows_loopback_http() { return build::UPDATE_ALLOWS_LOOPBACK_HTTP; }

td::Status check_update_address(std::string_view url) { return check_update_address(url, build_allows_loopback_http()); }

td::Status check_update_address(std::string_view url, bool allow_loopback_http) {
  if (starts_with_ci(url, "https://") && url.size() > 8) return {};
  if (allow_loopback_http && is_loopback_http(url)) return {};
  return td::fail("update address " + std::string(url) + " refused: updates are fetched over https only");
}

// Two signatures have to hold under the same key: one over the package or its hash, the other over
// the first signature plus the trusted comment. Format and key id are checked first, so a wrong
// file or key gets a clearer message than a failed verification.
td::Status verify_update_signature(std::string_view package, std::string_view signature, std::string_view pubkey) {
  // A return of 1 means the library was already initialised, so repeated calls are fine and just a
  // negative value is an error.
  if (sodium_init() < 0) return td::fail("the cryptography library cannot start");
  const std::string key = TRY(read_public_key(pubkey));

  const auto file = from_base64(signature);
  if (!file) return td::fail("the update signature is not valid Base64");
  const auto lines = lines_of(*file);
  const auto bad = [] { return td::fail("the update signature is not a minisign signature"); };
  // The four lines are the untrusted comment, the signature blob, the trusted comment and the
  // signature over that comment.
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return bad();
  }
  const auto blob = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  if (!blob || blob->size() != SIGNATURE_BLOB || !global || global->size() != crypto_sign_BYTES) return bad();

  const std::string_view algorithm = std::string_view(*blob).substr(0, 2);
  // The two algorithm marks differ in letter case alone, so this comparison must stay
  // case-sensitive.
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return td::fail("the update signature uses an unknown algorithm");

  const std::string_view signed_id = std::string_view(*blob).substr(2, KEY_ID_BYTES);
  const std::string_view key_id = std::string_view(key).substr(2, KEY_ID_BYTES);
  // The id is a label that neither signature covers. A mismatch ends the check early with both ids
  // in the message, but a match proves nothing yet.
  if (signed_id != key_id) {
    return td::fail("the update was signed with key " + key_id_text(signed_id) + ", not with the update signing key " +
                    key_id_text(key_id));
  }
  const unsigned char* public_key = bytes(key) + 2 + KEY_ID_BYTES;
  const std::string_view sig = std::string_view(*blob).substr(2 + KEY_ID_BYTES);

  // Declared outside the branch because `message` may point into it until the verification below.
  // The hash is unkeyed BLAKE2b at its full 64 bytes.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  std::string_view message = package;
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes(package), package.size(), nullptr, 0);
    message = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (crypto_sign_verify_detached(bytes(sig), bytes(message), message.size(), public_key) != 0) {
    return td::fail("the update package does not match its signature");
  }

  // The trusted comment is signed together with the signature, so neither can be swapped alone.
  std::string signed_comment(sig);
  // The signed text is the 64 signature bytes followed directly by the comment without its prefix.
  // The line end, already dropped by lines_of, is not part of it.
  signed_comment.append(lines[2].substr(TRUSTED_PREFIX.size()));
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), public_key) != 0) {
    return td::fail("the trusted comment of the update signature does not match its signature");
  }
  return {};
}

}  // namespace td::shell
