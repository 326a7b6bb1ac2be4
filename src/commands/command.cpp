/*
 * Turns the arguments of one invoke into typed values, and each failure into the text the page
 * shows. The required readers go through decode and present to lookup, while optional_text calls
 * lookup itself so that an absent key is not an error. Argument failures are worded by invalid,
 * which names the key and the command. CommandArgs only points at the InvokeArgs, which must
 * outlive it.
 */
#include "commands/command.h"

#include "json/text.h"
#include "profiles/uuid_json.h"

namespace td {

Answer answer_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view detail) const {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command_).append("`: ").append(detail);
  return out;
}

Result<const json::Value*> CommandArgs::lookup(std::string_view key) const {
  // Checked before the object is searched; otherwise a bytes payload would look like missing keys,
  // and optional_text would answer none.
  if (args_->is_bytes) {
    std::string detail = "command ";
    detail.append(command_).append(" expected a value for key ").append(key).append(" but the IPC call used a bytes payload");
    return fail(invalid(key, detail));
  }
  return args_->object.find(key);
}

Result<const json::Value*> CommandArgs::present(std::string_view key) const {
  const json::Value* v = TRY(lookup(key));
  // Only an absent key fails here. A key holding JSON null passes, and the reader for the wanted
  // type decides about it.
  if (v == nullptr) {
    std::string detail = "command ";
    detail.append(command_).append(" missing required key ").append(key);
    return fail(invalid(key, detail));
  }
  return v;
}

Result<Uuid> CommandArgs::uuid(std::string_view key) const { return decode<Uuid>(key); }

Result<std::string> CommandArgs::text(std::string_view key) const { return decode<std::string>(key); }

Result<bool> CommandArgs::boolean(std::string_view key) const { return decode<bool>(key); }

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const json::Value* v = TRY(lookup(key));
  if (v == nullptr) return std::optional<std::string>{};
  auto out = json::from_value<std::optional<std::string>>(*v);
  if (!out) return fail(invalid(key, out.error()));
  return out;
}

std::string state_not_managed_text(std::string_view command) {
  std::string out = "state not managed for field `state` on command `";
  out.append(command).append("`. You must call `.manage()` before using this command");
  return out;
}

}  // namespace td
