#pragma once
// An explanation straight from the Anthropic Messages API with the user's own key; nothing passes
// through the maker's services.

#include <chrono>
#include <string>
#include <string_view>

#include "json/result.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

inline constexpr std::string_view ANTHROPIC_API_BASE = "https://api.anthropic.com";
inline constexpr std::string_view ANTHROPIC_MODEL = "claude-sonnet-5";
inline constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// Where the request goes and how long it may take. The program always uses the defaults; tests
// point it at a stand-in.
struct AnthropicEndpoint {
  std::string base_url{ANTHROPIC_API_BASE};
  // Connecting, sending and reading the whole reply.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The system instructions sent with every request.
[[nodiscard]] std::string_view explanation_instructions();

// The request body: compact JSON with the model, the token limit, the instructions and one user
// message built from the finding.
[[nodiscard]] std::string messages_request_body(const Finding& finding, Engine engine, bool include_sql);

// Loads the stored key and asks the model; the answer text or the message the page shows.
[[nodiscard]] Result<std::string> explain_with_own_key(const Finding& finding, Engine engine, bool include_sql,
                                                       const AnthropicEndpoint& endpoint = {});

// The same with a key already loaded.
[[nodiscard]] Result<std::string> explain_with_api_key(std::string_view key, const Finding& finding, Engine engine,
                                                       bool include_sql, const AnthropicEndpoint& endpoint = {});

}  // namespace td
