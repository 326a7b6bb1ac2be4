/*
 * Answers page requests from a compressed table held in memory. serve_asset turns the request path
 * into a key with asset_key, looks it up with find_asset through several fallbacks, and unpacks
 * the hit with asset_bytes. HTML answers also get a security policy, completed with the hashes
 * stored for that same file. The table is only read, and each response owns copies of its text.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "json/utf8.h"
#include "shell/perfect_hash.h"

namespace td::shell {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the very end is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this passes the whole escape. Output is not decoded
        // again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Each byte that does not begin a well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    const std::size_t n = td::json::detail::utf8_sequence_length(s, i);
    if (n == 0) {
      out.append(REPLACEMENT);
      // Only one byte is given up, so well-formed text right after a bad byte survives.
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Kind, 11> KINDS{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  for (const auto& k : KINDS) {
    // Matching is by exact suffix and case: "app.js.map" is JSON, while "A.PNG" falls through to
    // the generic type.
    if (key.ends_with(k.extension)) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  // An empty seed or slot list would make the remainders below divide by zero.
  if (table.seeds.empty() || table.slots.empty()) return nullptr;
  // Lookup takes two hashes: the first, with a fixed seed, picks a bucket, and that bucket's own
  // seed then picks the slot. The hash function and seed must match those used when the table was
  // laid out, or stored files are not found.
  const std::uint64_t bucket = page_hash(key, PAGE_BUCKET_SEED) % table.seeds.size();
  const std::uint64_t slot = page_hash(key, table.seeds[bucket]) % table.slots.size();
  const std::int32_t index = table.slots[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= table.assets.size()) return nullptr;
  const EmbeddedAsset& asset = table.assets[static_cast<std::size_t>(index)];
  // A key that is not in the table can still land on an occupied slot, so the stored path has the
  // last word.
  return asset.path == key ? &asset : nullptr;
}

std::span<const std::string_view> inline_script_hashes(const AssetTable& table, std::string_view key) {
  // One entry per HTML file with inline scripts: a handful at most.
  for (const auto& entry : table.script_hashes) {
    if (entry.path == key) return entry.hashes;
  }
  return {};
}

std::string asset_key(std::string_view request_path) {
  std::string_view path = request_path;
  // Happens before decoding, so an escaped slash at the end is not removed here; the loop below
  // drops the empty part it leaves.
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::string decoded = utf8_lossy(percent_decode(path));
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";
  // The parts joined by "/": repeated separators, written or escaped, name the same file.
  std::string key;
  key.reserve(rest.size() + 1);
  // "/a//b%2Fc/" arrives here as "a//b/c" and leaves as "/a/b/c".
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty()) {
      key.push_back('/');
      key.append(part);
    }
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  // Reached when the path held nothing but separators, such as "///".
  if (key.empty()) key.push_back('/');
  return key;
}

std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  constexpr std::string_view DIRECTIVE = "script-src";
  std::string out;
  bool added = false;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view part = policy.substr(start, end - start);
    out.append(part);
    std::string_view name = part;
    while (name.starts_with(' ')) name.remove_prefix(1);
    // The character after the name must be a space or the end, so "script-src-elem" is not taken
    // for this directive. Only the first match gets the hashes.
    if (!added && name.starts_with(DIRECTIVE) &&
        (name.size() == DIRECTIVE.size() || name[DIRECTIVE.size()] == ' ')) {
      for (const auto h : hashes) {
        out.push_back(' ');
        out.append(h);
      }
      added = true;
    }
    if (end == policy.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  // A policy without the directive gains one at its end, holding just the hashes; with no hashes
  // either, the policy comes back unchanged.
  if (!added && !hashes.empty()) {
    out.append(out.empty() ? "" : "; ");
    out.append(DIRECTIVE);
    for (const auto h : hashes) {
      out.push_back(' ');
      out.append(h);
    }
  }
  return out;
}

const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

td::Result<std::string> asset_bytes(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // On entry this is the room in the buffer, and on return the bytes produced.
  std::size_t written = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.data.size(), asset.data.data(), &written, reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that unpacks cleanly but to fewer bytes than recorded is also refused.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) {
    return td::fail("decompress embedded file " + std::string(asset.path) + ": the compressed data is damaged");
  }
  return out;
}

td::Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, std::string_view request_path) {
  const std::string key = asset_key(request_path);
  const EmbeddedAsset* asset = find_asset(table, key);
  // The exact key is tried first, so a file "/about" would win over "/about.html".
  if (asset == nullptr) asset = find_asset(table, key + ".html");
  if (asset == nullptr) asset = find_asset(table, key + "/index.html");
  // An unknown path gets the start page instead of an error, so the failure below needs a table
  // without "/index.html".
  if (asset == nullptr) asset = find_asset(table, "/index.html");
  if (asset == nullptr) return td::fail("no embedded file answers " + std::string(request_path));

  AssetResponse response;
  response.path = std::string(asset->path);
  // Taken from the file found, not from the request: "/about" answered by "/about.html" is sent as
  // text/html.
  response.content_type = std::string(content_type_for(asset->path));
  response.body = TRY(asset_bytes(*asset));
  response.headers.push_back({"Access-Control-Allow-Origin", std::string(APP_ORIGIN)});
  if (asset->path.ends_with(".html")) {
    response.body = utf8_lossy(response.body);
    // The hashes are looked up by the served path as well, so a fallback answer carries those of
    // the page really sent.
    response.headers.push_back(
        {"Content-Security-Policy", policy_with_script_hashes(policy, inline_script_hashes(table, asset->path))});
  }
  return response;
}

}  // namespace td::shell
