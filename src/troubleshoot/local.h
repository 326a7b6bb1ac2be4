#pragma once
// SQL Server instances of this computer, found and fixed through PowerShell scripts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "profiles/profile.h"
#include "troubleshoot/process.h"

namespace td {

enum class LocalFix { enable_tcp, enable_sql_logins };

struct LocalInstance {
  std::string name{};
  std::string service{};
  bool running = false;
  bool tcp_enabled = false;
  std::string tcp_port{};
  std::string dynamic_port{};
  std::optional<std::int64_t> login_mode{};
  bool operator==(const LocalInstance&) const = default;
};

[[nodiscard]] const char* serialize_local_fix(LocalFix fix);
// The `fix` argument of run_local_fix, with the reader's unknown-variant text.
[[nodiscard]] Result<LocalFix> match_local_fix_variant(std::string_view word);
// The same from a parsed argument: the word as a string or as {"word": null}; the reader's text.
[[nodiscard]] Result<LocalFix> read_local_fix_argument(const json::Value& value);

// The detection output: a JSON array of instances in object or array form.
[[nodiscard]] Result<std::vector<LocalInstance>> deserialize_local_instances(std::string_view text);

// The profile's host names this computer (COMPUTERNAME counts when set).
[[nodiscard]] bool host_is_local(const ConnectionProfile& profile);

[[nodiscard]] std::optional<std::uint16_t> parse_instance_port(const LocalInstance& instance);

// The instance a fix or a diagnosis talks about; none for an empty list.
[[nodiscard]] const LocalInstance* pick_instance(const std::vector<LocalInstance>& instances, std::uint16_t port);

[[nodiscard]] std::string detection_script();
[[nodiscard]] std::string enable_tcp_script(std::string_view name, std::uint16_t port, std::string_view service);
[[nodiscard]] std::string enable_logins_script(std::string_view name, std::string_view service);
[[nodiscard]] std::string elevation_command(std::string_view script_path);

// Absent: not a SQL Server on this computer, or detection failed; empty: none installed.
[[nodiscard]] std::optional<std::vector<LocalInstance>> find_local_instances(
    const ConnectionProfile& profile, const ProcessRunner& run = run_process);

// Runs the fix elevated; the answer is the message for the user.
[[nodiscard]] Result<std::string> apply_local_fix(const ConnectionProfile& profile, LocalFix fix,
                                                  const ProcessRunner& run = run_process);

}  // namespace td
