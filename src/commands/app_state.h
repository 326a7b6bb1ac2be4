#pragma once
// The state every command reaches: where the configuration folder is, and the last scan of each
// connection in this run, so the exports work without touching the database.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/time.h"
#include "json/uuid.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

enum class IssueStatus { open, fixed, cleared, ignored };

// One finding of one connection, tracked from scan to scan under the finding's id.
struct IssueRecord {
  std::string id{};
  std::string rule_id{};
  std::string title{};
  std::optional<std::string> object{};
  Severity severity = Severity::info;
  IssueStatus status = IssueStatus::open;
  UtcTime first_seen{};
  UtcTime last_seen{};
  UtcTime status_changed_at{};
  bool came_back = false;
  bool operator==(const IssueRecord&) const = default;
};

struct ScanOutcome {
  Snapshot snapshot{};
  AnalysisResult result{};
  std::vector<IssueRecord> issues{};
};

struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

// The program's one lock guards the map; it is never held across a database, network,
// keychain or process call.
struct ScanCache {
  std::mutex mutex{};
  std::unordered_map<Uuid, ScanOutcome, UuidHash> outcomes{};
};

struct AppState {
  std::filesystem::path config_dir{};
  ScanCache scans{};
};

}  // namespace td
