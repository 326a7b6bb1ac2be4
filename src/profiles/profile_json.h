#pragma once
// The JSON forms of ConnectionProfile: compact for command answers, indented inside
// connections.json, read from text (errors with position) or from a parsed value (without).

#include <string>
#include <string_view>
#include <vector>

#include <array>
#include <tuple>

#include "json/record.h"
#include "json/result.h"
#include "json/value.h"
#include "json/writer.h"
#include "profiles/profile.h"
#include "profiles/uuid_json.h"
#include "snapshot/json.h"

template <>
struct td::json::EnumDesc<td::Environment> {
  static constexpr std::array<std::string_view, 3> names{"production", "staging", "development"};
};

// Fields 8 to 12 take the record's defaults when their key is absent.
template <>
struct td::json::RecordDesc<td::ConnectionProfile> {
  using P = td::ConnectionProfile;
  static constexpr std::string_view name = "ConnectionProfile";
  static constexpr auto fields = std::make_tuple(
      field("id", &P::id), field("name", &P::name), field("engine", &P::engine), field("host", &P::host),
      field("port", &P::port), field("database", &P::database), field("username", &P::username),
      defaulted("encrypt", &P::encrypt), defaulted("trust_server_certificate", &P::trust_server_certificate),
      defaulted("environment", &P::environment), defaulted("allow_apply", &P::allow_apply),
      defaulted("query_timeout_seconds", &P::query_timeout_seconds));
};

namespace td {

[[nodiscard]] std::string serialize_connection_profile(const ConnectionProfile& profile);
// A compact JSON array of profiles.
[[nodiscard]] std::string serialize_connection_profiles(const std::vector<ConnectionProfile>& profiles);
void serialize_connection_profile_pretty(json::PrettyWriter& w, const ConnectionProfile& profile);
// The whole text of connections.json: an indented array, "[]" when empty, no trailing line feed.
[[nodiscard]] std::string serialize_connection_profiles_pretty(const std::vector<ConnectionProfile>& profiles);

// One JSON array of profiles, then only whitespace.
[[nodiscard]] Result<std::vector<ConnectionProfile>> deserialize_connection_profiles(std::string_view text);
[[nodiscard]] Result<ConnectionProfile> deserialize_connection_profile(std::string_view text);
[[nodiscard]] Result<ConnectionProfile> deserialize_connection_profile_value(const json::Value& value);

[[nodiscard]] std::string_view serialize_environment(Environment environment);
// "unknown variant `{word}`, expected one of `production`, `staging`, `development`"
[[nodiscard]] Result<Environment> match_environment_variant(std::string_view word);

}  // namespace td
