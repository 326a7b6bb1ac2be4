/*
 * Decodes each command's arguments, calls the settings and explanation functions, and wraps the
 * outcome as a JSON answer; a failed decode or call returns early through TRY. The explanation
 * source is resolved again for every request, so a choice saved by one command governs the next
 * explanation without a restart.
 */
#include "ai/commands.h"

#include <utility>

#include "ai/service.h"
#include "ai/settings.h"
#include "rules/finding_json.h"
#include "snapshot/json.h"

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

Result<AiExplanation> ai_explain(const std::filesystem::path& config_dir, const Finding& finding, Engine engine,
                                 bool include_sql, const AnthropicEndpoint& endpoint) {
  // There is no default case, and running past the switch is undefined behaviour, so a new
  // AiSource value needs its own case here. Only the own-key branch uses `endpoint`.
  switch (resolve_ai_source(config_dir)) {
    case AiSource::own_key:
      return AiExplanation{.answer = TRY(explain_with_own_key(finding, engine, include_sql, endpoint))};
    case AiSource::quarl_service:
      return AiExplanation{.answer = TRY(explain_with_service(finding, engine, include_sql))};
  }
  std::unreachable();
}

Answer ai_explain_command(AppState& state, const CommandArgs& args) {
  const Finding finding = TRY(args.read_with("finding", deserialize_finding_value));
  const Engine engine = TRY(args.decode<Engine>("engine"));
  const bool include_sql = TRY(args.boolean("includeSql"));
  return answer_json(TRY(ai_explain(state.config_dir, finding, engine, include_sql)));
}

}  // namespace td
