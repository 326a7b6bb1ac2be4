#pragma once
// Plain-language guidance for a failed connection, recognised from the failure text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile.h"
#include "troubleshoot/local.h"

namespace td {

struct DiagnosisScript {
  std::string label{};
  std::string body{};
  bool operator==(const DiagnosisScript&) const = default;
};

struct Diagnosis {
  std::string problem{};
  std::string detail{};
  std::vector<std::string> steps{};
  std::optional<DiagnosisScript> script{};
  std::optional<LocalFix> local_fix{};
  bool operator==(const Diagnosis&) const = default;
};

// Pure; `instances` is absent when the profile is not a SQL Server on this computer
// or when detection failed.
[[nodiscard]] std::optional<Diagnosis> diagnose_connection_error(
    const ConnectionProfile& profile, std::string_view error,
    const std::optional<std::vector<LocalInstance>>& instances);

[[nodiscard]] std::vector<std::string> build_tcp_manual_steps(std::uint16_t port);

// Compact JSON; an absent diagnosis is null.
[[nodiscard]] std::string serialize_diagnosis(const std::optional<Diagnosis>& diagnosis);

}  // namespace td
