#pragma once
// connections.json in the configuration folder: the saved profiles, loaded afresh by every
// command that needs one and written back whole.

#include <filesystem>
#include <optional>
#include <vector>

#include "json/result.h"
#include "json/uuid.h"
#include "platform/files.h"
#include "profiles/profile.h"

namespace td {

[[nodiscard]] std::filesystem::path profiles_path(const std::filesystem::path& config_dir);

// The profiles in file order; empty when the file or its folder is missing. A file that is there
// but cannot be read or parsed is an error, never an empty list, so no save replaces it with a
// shorter one.
// Failures: "read {path}: {e}", "parse {path}: {e}".
[[nodiscard]] Result<std::vector<ConnectionProfile>> list_connections(const std::filesystem::path& config_dir);
[[nodiscard]] inline Result<std::vector<ConnectionProfile>> load_profiles(const std::filesystem::path& config_dir) {
  return list_connections(config_dir);
}

// Creates the folder when it has gone, then replaces the file through connections.json.tmp.
// Failures: "create {dir}: {e}", "encode profiles: {e}", "write {tmp}: {e}", "replace {path}: {e}".
[[nodiscard]] Status save_profiles(const std::filesystem::path& config_dir,
                                   const std::vector<ConnectionProfile>& profiles);

// Held from the load to the save by whatever changes the list, across processes too (the
// configuration folder's lock), so a save never drops what another one just wrote. Creates the
// folder when it has gone; when it cannot be made no save can succeed either, and the lock is
// empty. Failure: "lock {dir}: {e}".
[[nodiscard]] Result<platform::FolderLock> lock_profiles(const std::filesystem::path& config_dir);

// The first profile with `id`. Failures: the loader's, "That connection no longer exists.".
[[nodiscard]] Result<ConnectionProfile> find_profile(const std::filesystem::path& config_dir, const Uuid& id);

// The first profile with `id`, taken out of the used-up list.
[[nodiscard]] std::optional<ConnectionProfile> take_profile_by_id(std::vector<ConnectionProfile>&& profiles,
                                                                  const Uuid& id);

// Every profile but those with `id`, in their order.
[[nodiscard]] std::vector<ConnectionProfile> remove_profile(std::vector<ConnectionProfile> profiles, const Uuid& id);

}  // namespace td
