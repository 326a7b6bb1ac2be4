/*
 * Turns version text into numbers and identifier lists, writes it back, and ranks two versions.
 * Parsing peels the text from the right, build part first, then pre-release, then the three
 * numbers, and the first failing step ends it with a reason that the public entry point wraps.
 * Comparison relies on what parsing has checked, above all that numeric pre-release identifiers
 * carry no leading zeros.
 */
#include "shell/version.h"

#include <algorithm>

namespace td::shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for empty text, so a missing number as in "1..3" is refused by read_number.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

td::Result<std::uint64_t> read_number(std::string_view part, std::string_view what) {
  if (!all_digits(part)) return td::fail(std::string(what) + " is not a number");
  if (part.size() > 1 && part.front() == '0') return td::fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  for (const char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: 18446744073709551615
    // still fits, while the same number ending in 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return td::fail(std::string(what) + " is too large");
    value = value * 10 + digit;
  }
  return value;
}

td::Result<std::vector<std::string>> read_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs once more after a trailing dot: "rc." leaves an empty rest, which is refused like the
  // empty text of "1.0.0-".
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return td::fail("empty " + std::string(what) + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
      return td::fail(std::string(what) + " identifier `" + std::string(id) + "` holds a character other than 0-9, A-Z, a-z and -");
    }
    if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') {
      return td::fail(std::string(what) + " identifier `" + std::string(id) + "` has a leading zero");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

td::Result<SemanticVersion> parse(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // The plus must be cut off before looking for a dash, as build text may hold dashes: "1.0.0+a-b"
  // has no pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    // Only checked here; the build is kept as one string, and its identifiers may have leading
    // zeros.
    static_cast<void>(TRY(read_identifiers(core.substr(plus + 1), "build", false)));
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  // The first dash splits, so "1.0.0-x-y" gives the single identifier "x-y".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = TRY(read_identifiers(core.substr(dash + 1), "pre-release", true));
    core = core.substr(0, dash);
  }
  const std::size_t d1 = core.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
    return td::fail("expected major.minor.patch");
  }
  v.major = TRY(read_number(core.substr(0, d1), "major"));
  v.minor = TRY(read_number(core.substr(d1 + 1, d2 - d1 - 1), "minor"));
  v.patch = TRY(read_number(core.substr(d2 + 1), "patch"));
  return v;
}

// Numeric identifiers stay text, so their length has no limit: "9" ranks below "10" by size, and
// "10" below "alpha" by kind.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    // No leading zeros, so the longer number is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

td::Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto v = parse(text);
  if (!v) return td::fail("invalid version `" + std::string(text) + "`: " + v.error());
  return v;
}

std::string to_string(const SemanticVersion& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre_release[i];
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // False orders before true, so the side with a pre-release is the lesser; two without are
    // equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" is below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace td::shell
