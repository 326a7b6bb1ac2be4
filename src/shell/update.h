#pragma once
// The update feed, the choice of this build's package in it, and the check of a package's
// signature against the compiled-in key.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.h"
#include "shell/version.h"

namespace td::shell {

struct PlatformEntry {
  std::string url{};
  std::string signature{};  // Base64 of the signing tool's signature file
  bool operator==(const PlatformEntry&) const = default;
};

struct UpdateFeed {
  std::string version{};
  std::string notes{};                 // empty when the feed has none
  std::optional<std::string> pub_date{};
  // Keyed "{os}-{arch}-{installer}" or "{os}-{arch}", in the feed's order; none when the feed
  // gives url and signature at its top level instead.
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms{};
  std::optional<PlatformEntry> top_level{};
};

// Errors read "read update feed: {reason}".
[[nodiscard]] td::Result<UpdateFeed> read_update_feed(std::string_view text);

// What this build installs: the feed keys it answers to.
struct UpdateTarget {
  std::string os{};
  std::string arch{};
  std::string installer{};
};

// This build's operating system and architecture, with `installer` (the bundle kind).
[[nodiscard]] UpdateTarget running_target(std::string_view installer);

// "{os}-{arch}-{installer}" first, then "{os}-{arch}"; a feed without platforms gives its top level.
[[nodiscard]] td::Result<PlatformEntry> choose_platform_entry(const UpdateFeed& feed, const UpdateTarget& target);

struct AvailableUpdate {
  std::string version{};          // as the feed gives it
  std::string current_version{};  // the running program's
  std::string notes{};
  std::string date{};  // empty when the feed has none
  PlatformEntry package{};
};

// None when the feed's version is not strictly newer than `current`; else the update with this
// build's package, whose address must be one updates may come from.
[[nodiscard]] td::Result<std::optional<AvailableUpdate>> evaluate_feed(const UpdateFeed& feed,
                                                                       const SemanticVersion& current,
                                                                       const UpdateTarget& target,
                                                                       bool allow_loopback_http);
[[nodiscard]] td::Result<std::optional<AvailableUpdate>> evaluate_feed(const UpdateFeed& feed,
                                                                       const SemanticVersion& current,
                                                                       const UpdateTarget& target);

// Whether this is a test build that also takes http://127.0.0.1.
[[nodiscard]] bool build_allows_loopback_http();

// Feeds and packages come over https only (a test build also takes http://127.0.0.1).
[[nodiscard]] td::Status check_update_address(std::string_view url, bool allow_loopback_http);
[[nodiscard]] td::Status check_update_address(std::string_view url);

// Checks `package` against `signature` (Base64 of a signature file: the pre-hashed "ED" form or the
// plain "Ed" form, with its trusted comment) and `pubkey` (Base64 of a public-key file). An empty
// or unreadable key refuses every package.
[[nodiscard]] td::Status verify_update_signature(std::string_view package, std::string_view signature,
                                                 std::string_view pubkey);

}  // namespace td::shell
