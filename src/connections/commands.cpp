#include "connections/commands.h"

#include <utility>

#include "issues/commands.h"
#include "profiles/passwords.h"
#include "profiles/profile_json.h"
#include "profiles/store.h"
#include "profiles/uuid_text.h"
#include "rules/text.h"

namespace td {
namespace {

// Empty or made only of Unicode White_Space.
[[nodiscard]] bool is_blank(std::string_view name) { return trim_white_space(name).empty(); }

// The first stored profile with `id`, as a position in the list.
[[nodiscard]] std::optional<std::size_t> position_of(const std::vector<ConnectionProfile>& profiles, const Uuid& id) {
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    if (profiles[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

Result<ConnectionProfile> save_connection(AppState& state, ConnectionProfile profile,
                                          const std::optional<std::string>& password) {
  if (profile.id == Uuid{}) profile.id = TRY(new_uuid_v4());
  if (is_blank(profile.name)) return fail(std::string(GIVE_A_NAME));
  const platform::FolderLock other_processes = TRY(lock_profiles(state.config_dir));
  std::vector<ConnectionProfile> profiles = TRY(load_profiles(state.config_dir));

  if (const auto at = position_of(profiles, profile.id)) {
    profiles[*at] = profile;
    TRY_STATUS(save_profiles(state.config_dir, profiles));
    if (password) TRY_STATUS(save_password(profile.id, *password));
    return profile;
  }

  // A profile the list does not hold yet: its password goes in first. Saved the other way round, a
  // keychain failure would leave a profile under an id the page never hears of, and the page's
  // retry would add it a second time.
  profiles.push_back(profile);
  if (password) TRY_STATUS(save_password(profile.id, *password));
  if (auto saved = save_profiles(state.config_dir, profiles); !saved) {
    // Nobody knows this id: the entry would only be an orphan in the keychain.
    if (password) (void)delete_password(profile.id);
    return fail(std::move(saved).error());
  }
  return profile;
}

Status delete_connection(AppState& state, const Uuid& id) {
  {
    const platform::FolderLock other_processes = TRY(lock_profiles(state.config_dir));
    std::vector<ConnectionProfile> profiles = TRY(load_profiles(state.config_dir));
    TRY_STATUS(save_profiles(state.config_dir, remove_profile(std::move(profiles), id)));
  }
  TRY_STATUS(delete_password(id));
  forget_connection_issues(state, id);
  return {};
}

Answer list_connections_command(AppState& state, const CommandArgs&) {
  const std::vector<ConnectionProfile> profiles = TRY(list_connections(state.config_dir));
  return serialize_connection_profiles(profiles);
}

Answer save_connection_command(AppState& state, const CommandArgs& args) {
  ConnectionProfile profile = TRY(args.decode<ConnectionProfile>("profile"));
  const std::optional<std::string> password = TRY(args.optional_text("password"));
  const ConnectionProfile saved = TRY(save_connection(state, std::move(profile), password));
  return serialize_connection_profile(saved);
}

Answer delete_connection_command(AppState& state, const CommandArgs& args) {
  const Uuid id = TRY(args.uuid("id"));
  TRY_STATUS(delete_connection(state, id));
  return answer_null();
}

}  // namespace td
