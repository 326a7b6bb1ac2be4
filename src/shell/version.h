#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and their precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace td::shell {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release{};  // dot-separated identifiers after "-"
  std::string build{};                     // after "+"; no part in precedence
  bool operator==(const SemanticVersion&) const = default;
};

// Strict form: no leading "v", no leading zeros in numbers, no empty identifiers.
// Error: "invalid version `{text}`: {reason}".
[[nodiscard]] td::Result<SemanticVersion> parse_semantic_version(std::string_view text);

[[nodiscard]] std::string to_string(const SemanticVersion& v);

// Precedence: numbers first; a pre-release ranks below its release; build metadata is ignored.
[[nodiscard]] std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// Strictly newer only: an equal precedence (0.1.3+b1 against 0.1.3) is no update.
[[nodiscard]] inline bool is_newer(const SemanticVersion& offered, const SemanticVersion& current) {
  return compare_precedence(offered, current) == std::strong_ordering::greater;
}

}  // namespace td::shell
