/*
 * Runs the groups of rules over a snapshot and turns what they append to one shared vector into a
 * sorted result with ids and counts per severity. The statistics window and the table lookup are
 * made once and passed to the groups that take them. finish_findings sorts before it gives out
 * ids, because findings with the same hash are numbered in their final order.
 */
#include "rules/analyse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "json/text.h"
#include "rules/indexing/table_lookup.h"
#include "rules/text.h"

namespace td {

namespace {

// Start value and multiplier of the 64-bit FNV-1a hash; another value for either would change the
// finding ids.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

void fnv_bytes(std::uint64_t& hash, std::string_view bytes) {
  for (char c : bytes) {
    // Without the cast a negative char would be sign-extended and flip the upper bits of the hash
    // as well.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
}

// The byte 0xFF occurs in no valid UTF-8 text, so it marks where a field ends: "ab" then "c"
// hashes differently from "a" then "bc".
void fnv_separator(std::uint64_t& hash) {
  hash ^= 0xFFu;
  hash *= kFnvPrime;
}

std::string hex16(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, so leading zeros stay: 0x2a gives fourteen zeros and "2a".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return out;
}

bool sorts_before(const Finding& a, const Finding& b) {
  if (a.severity != b.severity) return a.severity < b.severity;
  // NaN makes the pair equal on weight rather than poisoning the order.
  if (!std::isnan(a.weight) && !std::isnan(b.weight) && a.weight != b.weight) return a.weight > b.weight;
  // std::string compares through char_traits<char>, which orders as unsigned bytes.
  return a.rule_id < b.rule_id;
}

}  // namespace

StatsWindow stats_window(const Snapshot& snapshot) {
  const auto& hours = snapshot.server.stats_window_hours;
  // An unknown length counts as the shortest window.
  if (!hours) return 0;
  // The larger bound is tested first: 200 hours would pass both tests and must give 2, while 30
  // gives 1 and 23.9 gives 0.
  if (*hours >= 168.0) return 2;
  if (*hours >= 24.0) return 1;
  return 0;
}

AnalysisResult analyse_snapshot(const Snapshot& snapshot, UtcTime now) {
  std::vector<Finding> findings;
  const StatsWindow window = stats_window(snapshot);
  const TableLookup lookup(snapshot);
  check_indexing_rules(snapshot, window, lookup, findings);
  check_query_rules(snapshot, window, findings);
  check_maintenance_rules(snapshot, window, now, findings);
  check_configuration_rules(snapshot, findings);
  check_schema_rules(snapshot, lookup, findings);
  check_concurrency_rules(snapshot, findings);
  return finish_findings(std::move(findings));
}

AnalysisResult analyse_snapshot(const Snapshot& snapshot) { return analyse_snapshot(snapshot, json::utc_now()); }

std::string mask_digits(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Each digit is replaced singly, so "12 rows" and "34 rows" both become "## rows", but "7
    // rows" becomes "# rows" and leads to another id.
    if (c >= '0' && c <= '9') c = '#';
  }
  return out;
}

std::string finding_base_id(const Finding& finding) {
  std::uint64_t hash = kFnvOffset;
  fnv_bytes(hash, finding.rule_id);
  fnv_separator(hash);
  // A missing object adds only the separator, just as an empty one does.
  if (finding.object) fnv_bytes(hash, *finding.object);
  fnv_separator(hash);
  fnv_bytes(hash, mask_digits(finding.title));
  fnv_separator(hash);
  // Only the first entry with exactly this label counts; other evidence, the severity and the
  // weight leave the id alone.
  const auto statement = std::ranges::find(finding.evidence, std::string_view("Statement"), &Evidence::label);
  if (statement != finding.evidence.end()) fnv_bytes(hash, collapse_white_space(statement->value));
  fnv_separator(hash);
  return hex16(hash);
}

AnalysisResult finish_findings(std::vector<Finding> unsorted) {
  // Sorting positions and moving each finding once is the same stable order as sorting the
  // findings themselves, without moving large records log n times each.
  std::vector<std::size_t> order(unsorted.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so findings that agree in severity, weight and rule id stay in the order the rules
  // appended them.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return sorts_before(unsorted[a], unsorted[b]); });
  std::vector<Finding> findings;
  findings.reserve(unsorted.size());
  for (const std::size_t i : order) findings.push_back(std::move(unsorted[i]));

  AnalysisResult result;
  std::unordered_map<std::string, std::uint64_t> seen;
  seen.reserve(findings.size());
  for (Finding& finding : findings) {
    std::string base = finding_base_id(finding);
    // A new key starts at 0, so the first finding gets count 1 and the plain hash; three with the
    // hash "x" become "x", "x-2" and "x-3". The map keeps its own copy of the key, so `base` may
    // be moved afterwards.
    const std::uint64_t count = ++seen[base];
    finding.id = count == 1 ? std::move(base) : base + "-" + json::format_u64(count);
    switch (finding.severity) {
      case Severity::critical: ++result.summary.critical; break;
      case Severity::high: ++result.summary.high; break;
      case Severity::medium: ++result.summary.medium; break;
      case Severity::low: ++result.summary.low; break;
      case Severity::info: ++result.summary.info; break;
    }
  }
  result.findings = std::move(findings);
  return result;
}

}  // namespace td
