#include "ai/commands.h"

#include "ai/settings.h"

namespace td {

Answer ai_is_configured_command(const CommandArgs&) { return answer_bool(load_api_key().has_value()); }

Answer ai_source_command(AppState& state, const CommandArgs&) {
  return answer_json(resolve_ai_source(state.config_dir));
}

Answer ai_set_source_command(AppState& state, const CommandArgs& args) {
  const AiSource source = TRY(args.decode<AiSource>("source"));
  TRY_STATUS(save_ai_source(state.config_dir, source));
  return answer_null();
}

Answer ai_set_key_command(const CommandArgs& args) {
  const std::optional<std::string> key = TRY(args.optional_text("key"));
  TRY_STATUS(ai_set_key(key));
  return answer_null();
}

}  // namespace td
