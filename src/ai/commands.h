#pragma once
// The AI settings commands of the table: ai_is_configured, ai_source, ai_set_source {source},
// ai_set_key {key}; and ai_explain {finding, engine, includeSql}.

#include <filesystem>
#include <string>

#include "ai/own_key.h"
#include "commands/app_state.h"
#include "commands/command.h"
#include "json/record.h"
#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

// true exactly when a key is stored.
[[nodiscard]] Answer ai_is_configured_command(const CommandArgs& args);
// The source in force as its word.
[[nodiscard]] Answer ai_source_command(AppState& state, const CommandArgs& args);
// Writes the choice; null.
[[nodiscard]] Answer ai_set_source_command(AppState& state, const CommandArgs& args);
// A string stores the key, null or absent removes it; null.
[[nodiscard]] Answer ai_set_key_command(const CommandArgs& args);

// The answer of ai_explain.
struct AiExplanation {
  std::string answer{};
};

// Through the source in force: the user's own key (at `endpoint`) or the maker's AI service.
[[nodiscard]] Result<AiExplanation> ai_explain(const std::filesystem::path& config_dir, const Finding& finding,
                                               Engine engine, bool include_sql, const AnthropicEndpoint& endpoint = {});
[[nodiscard]] Answer ai_explain_command(AppState& state, const CommandArgs& args);

}  // namespace td

template <>
struct td::json::RecordDesc<td::AiExplanation> {
  static constexpr std::string_view name = "AiExplanation";
  static constexpr auto fields = std::make_tuple(td::json::field("answer", &td::AiExplanation::answer));
};
