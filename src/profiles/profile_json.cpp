/*
 * Turns connection profiles and environment names into JSON and back by handing each call to the
 * json templates. Those work from the descriptions in the header, so a key changed there changes
 * the written and the parsed forms together.
 */
#include "profiles/profile_json.h"

namespace td {

std::string serialize_connection_profile(const ConnectionProfile& profile) { return json::to_compact(profile); }

std::string serialize_connection_profiles(const std::vector<ConnectionProfile>& profiles) {
  return json::to_compact(profiles);
}

void serialize_connection_profile_pretty(json::PrettyWriter& w, const ConnectionProfile& profile) {
  // Goes through the caller's writer, so a profile can be part of a larger indented text.
  json::write_pretty(w, profile);
}

std::string serialize_connection_profiles_pretty(const std::vector<ConnectionProfile>& profiles) {
  return json::to_pretty(profiles);
}

Result<std::vector<ConnectionProfile>> deserialize_connection_profiles(std::string_view text) {
  // Gives the whole list or one error, never a part of the array.
  return json::from_text<std::vector<ConnectionProfile>>(text);
}

Result<ConnectionProfile> deserialize_connection_profile(std::string_view text) {
  return json::from_text<ConnectionProfile>(text);
}

Result<ConnectionProfile> deserialize_connection_profile_value(const json::Value& value) {
  return json::from_value<ConnectionProfile>(value);
}

std::string_view serialize_environment(Environment environment) { return json::variant_name(environment); }

Result<Environment> match_environment_variant(std::string_view word) { return json::match_variant<Environment>(word); }

}  // namespace td
