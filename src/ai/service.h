#pragma once
// An explanation through the maker's AI service, for a signed-in user: the finding travels as a
// structured summary with SQL evidence withheld unless the user allowed it, authenticated with the
// session's access token. Nothing is retried or stored.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "net/http.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

inline constexpr std::string_view EXPLAIN_SERVICE_PATH = "/api/tune-desk/ai/explain";
inline constexpr std::chrono::seconds EXPLAIN_SERVICE_TIMEOUT{200};

struct FindingSummary {
  std::string rule_id{};
  std::string title{};
  std::optional<std::string> object{};
  std::string summary{};
  std::vector<Evidence> evidence{};
  std::optional<std::string> suggested_fix{};
};

struct ExplainRequest {
  std::string request_id{};
  Engine engine = Engine::sql_server;
  bool include_sql = false;
  FindingSummary finding{};
};

// The request body: compact JSON, a fresh random version-4 request id per call. Fails only when the
// system's random generator does.
[[nodiscard]] Result<std::string> explain_request_body(const Finding& finding, Engine engine, bool include_sql);

// The whole-request limit of 200 seconds; the client's own text on failure.
[[nodiscard]] Result<net::Client> build_service_client();

// Fetches a token (refreshing the session when due) and asks the service; the answer text exactly
// as received, or the message the page shows.
[[nodiscard]] Result<std::string> explain_with_service(const Finding& finding, Engine engine, bool include_sql);

}  // namespace td
