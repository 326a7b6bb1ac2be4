#include "commands/app_state.h"

#include <cstdint>

#include "rules/finding_json.h"
#include "snapshot/json.h"

namespace td {

// FNV-1a over the 16 bytes; ids are random, so any mixing of all bytes spreads them well.
std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t b : id.bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h);
}

void serialize_scan_outcome(std::string& out, const ScanOutcome& outcome) {
  out += "{\"snapshot\":";
  serialize_snapshot(out, outcome.snapshot);
  out += ",\"result\":";
  serialize_analysis_result(out, outcome.result);
  out += ",\"issues\":";
  serialize_issue_records(out, outcome.issues);
  out.push_back('}');
}

void store_outcome(ScanCache& cache, const Uuid& id, const ScanOutcome& outcome) {
  // Copied before the lock, so the lock is held only for the swap; the old entry is freed after it.
  ScanOutcome copy = outcome;
  std::lock_guard lock(cache.mutex);
  auto [it, inserted] = cache.outcomes.try_emplace(id);
  std::swap(it->second, copy);
}

void replace_cached_issues(ScanCache& cache, const Uuid& id, const std::vector<IssueRecord>& issues) {
  std::vector<IssueRecord> copy = issues;
  std::lock_guard lock(cache.mutex);
  const auto found = cache.outcomes.find(id);
  if (found == cache.outcomes.end()) return;
  std::swap(found->second.issues, copy);
}

void remove_outcome(ScanCache& cache, const Uuid& id) {
  std::lock_guard lock(cache.mutex);
  cache.outcomes.erase(id);
}

}  // namespace td
