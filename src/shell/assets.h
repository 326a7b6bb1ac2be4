#pragma once
// The page files compiled into the executable and how a request path is answered from them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace td::shell {

// The origin the page is served under; every answer names it as the allowed origin.
inline constexpr std::string_view APP_ORIGIN = "tunedesk://localhost";

struct EmbeddedAsset {
  std::string_view path{};                // "/" then parts joined by "/"
  std::span<const unsigned char> data{};  // the file as one Brotli stream
  std::size_t size = 0;                   // bytes after decompression
};

// The hash sources ("'sha256-…'") of the inline scripts of one HTML file.
struct ScriptHashes {
  std::string_view path{};
  std::span<const std::string_view> hashes{};
};

// The table laid out at build time by td-embed-page. `slots` maps a slot to an index into `assets`
// (-1: free); `seeds` holds one seed per bucket (see perfect_hash.h).
struct AssetTable {
  std::span<const EmbeddedAsset> assets{};
  std::span<const std::uint64_t> seeds{};
  std::span<const std::int32_t> slots{};
  std::span<const ScriptHashes> script_hashes{};
};

// The file stored under exactly `key`, or nullptr. No allocation.
[[nodiscard]] const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// The inline-script hashes of the HTML file `key` (empty when it has none).
[[nodiscard]] std::span<const std::string_view> inline_script_hashes(const AssetTable& table, std::string_view key);

// The table key a request path names before any fallback: one trailing "/" dropped, percent-escapes
// decoded once (bytes that are not UTF-8 become U+FFFD), one leading "/" dropped, an empty path read
// as "index.html", and its non-empty parts each put after a "/".
[[nodiscard]] std::string asset_key(std::string_view request_path);

// `policy` with `hashes` appended to its script-src directive.
[[nodiscard]] std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

struct Header {
  std::string name{};
  std::string value{};
  bool operator==(const Header&) const = default;
};

struct AssetResponse {
  std::string path{};  // the key that was served
  std::string content_type{};
  std::string body{};
  std::vector<Header> headers{};

  // The value of header `name`, or nullptr.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

// Answers one request of the page: the file for `request_path` (falling back to `{key}.html`, then
// `{key}/index.html`, then "/index.html"), decompressed, with its content type, the allowed-origin
// header and, for HTML, `policy` completed with the file's inline-script hashes.
[[nodiscard]] td::Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                                    std::string_view request_path);

// Decompresses one file of the table.
[[nodiscard]] td::Result<std::string> asset_bytes(const EmbeddedAsset& asset);

}  // namespace td::shell
