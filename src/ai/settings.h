#pragma once
// Which source explains findings, and the user's own Anthropic key. The choice lives in
// ai-settings.json in the configuration folder, the key in the keychain; both are read afresh by
// every call, and neither is cached.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "json/result.h"
#include "platform/keychain.h"

namespace td {

enum class AiSource { own_key, quarl_service };

struct AiSettings {
  std::optional<AiSource> source{};
  bool operator==(const AiSettings&) const = default;
};

inline constexpr std::string_view AI_SETTINGS_FILE = "ai-settings.json";
// The keychain user name of the key, under the program's service.
inline constexpr std::string_view API_KEY_USER = "anthropic_api_key";

// The stored key exactly as stored, or none: no entry, only white space, or a keychain that
// cannot be opened or read (not reported).
[[nodiscard]] std::optional<std::string> load_api_key();
[[nodiscard]] std::optional<std::string> load_api_key(const platform::Keychain& keychain);

// The saved choice; without one (no file, unreadable, not valid, no source) own_key when a key
// is stored, else quarl_service. Never fails, never repairs the file.
[[nodiscard]] AiSource resolve_ai_source(const std::filesystem::path& config_dir);

// Writes ai-settings.json whole. Failure: "save AI settings: {e}".
[[nodiscard]] Status save_ai_source(const std::filesystem::path& config_dir, AiSource source);

// Stores the key trimmed of white space; none or a blank text removes the entry (a missing entry
// counts as removed). Failures: "open keychain: {e}", "save API key: {e}", "clear API key: {e}".
[[nodiscard]] Status ai_set_key(std::optional<std::string_view> key);
[[nodiscard]] Status ai_set_key(const platform::Keychain& keychain, std::optional<std::string_view> key);

}  // namespace td

template <>
struct td::json::EnumDesc<td::AiSource> {
  static constexpr std::array<std::string_view, 2> names{"own_key", "quarl_service"};
};

template <>
struct td::json::RecordDesc<td::AiSettings> {
  static constexpr std::string_view name = "AiSettings";
  static constexpr auto fields = std::make_tuple(td::json::field("source", &td::AiSettings::source));
};
