#include "ai/settings.h"

#include "platform/files.h"
#include "profiles/passwords.h"
#include "rules/text.h"

namespace td {

std::optional<std::string> load_api_key(const platform::Keychain& keychain) {
  auto stored = platform::read_secret(keychain, KEYCHAIN_SERVICE, API_KEY_USER);
  if (!stored || !*stored) return std::nullopt;
  if (trim_white_space(**stored).empty()) return std::nullopt;
  return std::move(**stored);
}

std::optional<std::string> load_api_key() {
  auto keychain = platform::open_keychain();
  if (!keychain) return std::nullopt;
  return load_api_key(*keychain);
}

AiSource resolve_ai_source(const std::filesystem::path& config_dir) {
  std::optional<AiSource> saved;
  if (auto bytes = platform::read_file_if_exists(config_dir / AI_SETTINGS_FILE); bytes && *bytes) {
    if (auto settings = json::from_text<AiSettings>(**bytes)) saved = settings->source;
  }
  // Asked every time, before the saved choice counts, so both ways cost the same keychain call.
  const bool has_key = load_api_key().has_value();
  if (saved) return *saved;
  return has_key ? AiSource::own_key : AiSource::quarl_service;
}

Status save_ai_source(const std::filesystem::path& config_dir, AiSource source) {
  const std::string text = json::to_pretty(AiSettings{.source = source});
  // Through a temporary file and a rename, so a crash mid-write never leaves half a file; under the
  // folder's lock, as another process on this folder writes the same temporary file. Without a
  // folder to lock the write fails in its own words.
  const auto other_processes = platform::lock_folder(config_dir);
  if (auto written = platform::replace_file(config_dir / AI_SETTINGS_FILE, text); !written)
    return fail("save AI settings: " + written.error());
  return {};
}

Status ai_set_key(const platform::Keychain& keychain, std::optional<std::string_view> key) {
  const std::string_view trimmed = key ? trim_white_space(*key) : std::string_view{};
  if (!trimmed.empty()) {
    if (auto stored = platform::store_secret(keychain, KEYCHAIN_SERVICE, API_KEY_USER, trimmed); !stored)
      return fail("save API key: " + stored.error());
    return {};
  }
  if (auto cleared = platform::delete_secret(keychain, KEYCHAIN_SERVICE, API_KEY_USER); !cleared)
    return fail("clear API key: " + cleared.error());
  return {};
}

Status ai_set_key(std::optional<std::string_view> key) {
  auto keychain = TRY_CTX(platform::open_keychain(), "open keychain");
  return ai_set_key(keychain, key);
}

}  // namespace td
