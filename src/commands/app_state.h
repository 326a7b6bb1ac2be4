#pragma once
// The state every command reaches: where the configuration folder is, and the last scan of each
// connection in this run, so the exports work without touching the database.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/issue_record.h"
#include "json/result.h"
#include "json/uuid.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

struct ScanOutcome {
  Snapshot snapshot{};
  AnalysisResult result{};
  std::vector<IssueRecord> issues{};
};

// {"snapshot":…,"result":…,"issues":[…]}, compact, exactly those keys in that order.
void serialize_scan_outcome(std::string& out, const ScanOutcome& outcome);

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

// The program's one lock guards the map; it is never held across a database, network,
// keychain or process call. Use the functions below rather than the members.
struct ScanCache {
  std::mutex mutex{};
  std::unordered_map<Uuid, ScanOutcome, UuidHash> outcomes{};
};

// Set once before the first command and read-only after, so config_dir needs no lock.
struct AppState {
  std::filesystem::path config_dir{};
  ScanCache scans{};
  // Held by whatever reads, changes and writes an issue file, from the load to the cache patch;
  // always taken before the cache's lock, never while holding it.
  std::mutex issue_files{};
};

// Keeps a copy of `outcome` under `id`, discarding any earlier one.
void store_outcome(ScanCache& cache, const Uuid& id, const ScanOutcome& outcome);
// Puts a copy of `issues` in place of the cached outcome's list; an id without an entry is left alone.
void replace_cached_issues(ScanCache& cache, const Uuid& id, const std::vector<IssueRecord>& issues);
void remove_outcome(ScanCache& cache, const Uuid& id);

inline constexpr std::string_view RUN_A_SCAN_FIRST = "Run a scan first.";

// Runs `use(const ScanOutcome&)` on the cached outcome of `id` with the lock held for the whole call,
// as the exports render under it (and write after); "Run a scan first." when there is none. `use` returns
// a Result or a Status, which is passed on. `use` must not call back into the cache: the lock is
// not recursive.
template <class Use>
[[nodiscard]] auto with_cached_outcome(ScanCache& cache, const Uuid& id, Use&& use)
    -> decltype(use(std::declval<const ScanOutcome&>())) {
  std::lock_guard lock(cache.mutex);
  const auto found = cache.outcomes.find(id);
  if (found == cache.outcomes.end()) return fail(std::string(RUN_A_SCAN_FIRST));
  return std::forward<Use>(use)(std::as_const(found->second));
}

}  // namespace td
