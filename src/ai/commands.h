#pragma once
// The AI settings commands of the table: ai_is_configured, ai_source, ai_set_source {source},
// ai_set_key {key}.

#include "commands/app_state.h"
#include "commands/command.h"

namespace td {

// true exactly when a key is stored.
[[nodiscard]] Answer ai_is_configured_command(const CommandArgs& args);
// The source in force as its word.
[[nodiscard]] Answer ai_source_command(AppState& state, const CommandArgs& args);
// Writes the choice; null.
[[nodiscard]] Answer ai_set_source_command(AppState& state, const CommandArgs& args);
// A string stores the key, null or absent removes it; null.
[[nodiscard]] Answer ai_set_key_command(const CommandArgs& args);

}  // namespace td
