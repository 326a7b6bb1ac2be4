/*
 * Loads and saves the connection profiles as one JSON file in the configuration folder. Nothing is
 * cached: a lookup parses the whole file, and a save writes the whole list. save_profiles takes no
 * lock itself, so a caller that changes the list holds lock_profiles from before the load until
 * after the save.
 */
#include "profiles/store.h"

#include <algorithm>

#include "platform/files.h"
#include "profiles/profile_json.h"

namespace td {

std::filesystem::path profiles_path(const std::filesystem::path& config_dir) { return config_dir / "connections.json"; }

Result<std::vector<ConnectionProfile>> list_connections(const std::filesystem::path& config_dir) {
  const auto path = profiles_path(config_dir);
  auto text = TRY(platform::read_store_file(path));
  // No text means no file; an existing file of zero bytes goes on to the parser.
  if (!text) return std::vector<ConnectionProfile>{};
  return TRY_CTX(deserialize_connection_profiles(*text), "parse " + platform::display_path(path));
}

Status save_profiles(const std::filesystem::path& config_dir, const std::vector<ConnectionProfile>& profiles) {
  // Comes first, since the temporary file is written inside this folder.
  TRY_STATUS(platform::create_private_dirs(config_dir));
  const std::string text = serialize_connection_profiles_pretty(profiles);
  return platform::replace_file(profiles_path(config_dir), text);
}

Result<platform::FolderLock> lock_profiles(const std::filesystem::path& config_dir) {
  // The reason is dropped here; save_profiles tries the same folder again and reports its own
  // failure.
  if (!platform::create_private_dirs(config_dir)) return platform::FolderLock{};
  return platform::lock_folder(config_dir);
}

Result<ConnectionProfile> find_profile(const std::filesystem::path& config_dir, const Uuid& id) {
  auto profiles = TRY(list_connections(config_dir));
  auto found = take_profile_by_id(std::move(profiles), id);
  if (!found) return fail("That connection no longer exists.");
  return std::move(*found);
}

std::optional<ConnectionProfile> take_profile_by_id(std::vector<ConnectionProfile>&& profiles, const Uuid& id) {
  auto it = std::ranges::find(profiles, id, &ConnectionProfile::id);
  if (it == profiles.end()) return std::nullopt;
  // Only the element is moved from; the vector keeps its length, with a hollow profile in it.
  return std::move(*it);
}

std::vector<ConnectionProfile> remove_profile(std::vector<ConnectionProfile> profiles, const Uuid& id) {
  // Works on the by-value parameter; an unknown id leaves the list as it was.
  std::erase_if(profiles, [&](const ConnectionProfile& p) { return p.id == id; });
  return profiles;
}

}  // namespace td
