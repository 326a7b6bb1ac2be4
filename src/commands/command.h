#pragma once
// What a command body sees: its arguments, read one key at a time with the texts the page is shown
// for an argument it cannot use, and the answer it gives back.
//
//   Answer export_snapshot_command(AppState& state, const CommandArgs& args) {
//     const Uuid id = TRY(args.uuid("id"));
//     const std::string path = TRY(args.path("path"));
//     TRY_STATUS(export_snapshot(state, id, path));
//     return answer_null();
//   }
//
// Read the keys in the order the command lists them: the first failure is the answer.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/app_state.h"
#include "json/record.h"
#include "json/result.h"
#include "json/uuid.h"
#include "json/value.h"

namespace td {

// A command's success is its value as compact JSON text; its failure is the one error text.
using Answer = Result<std::string>;

[[nodiscard]] inline Answer answer_null() { return std::string("null"); }
[[nodiscard]] Answer answer_text(std::string_view text);
[[nodiscard]] inline Answer answer_bool(bool value) { return std::string(value ? "true" : "false"); }
// Any value with a JSON writer of the record framework (records, enumerations, lists of them).
template <class T>
[[nodiscard]] Answer answer_json(const T& value) {
  return json::to_compact(value);
}

// The arguments of one invoke: a JSON object, or the raw byte payload the page can send instead.
struct InvokeArgs {
  json::Value object{};
  bool is_bytes = false;
};

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const InvokeArgs& args) : command_(command), args_(&args) {}

  [[nodiscard]] std::string_view command() const { return command_; }

  [[nodiscard]] Result<Uuid> uuid(std::string_view key) const;
  [[nodiscard]] Result<std::string> text(std::string_view key) const;
  // Absent and null are both none.
  [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Taken unchanged as a file-system path.
  [[nodiscard]] Result<std::string> path(std::string_view key) const { return text(key); }
  [[nodiscard]] Result<bool> boolean(std::string_view key) const;

  // An enumeration or record through the record framework's reader over a parsed value.
  template <class T>
  [[nodiscard]] Result<T> decode(std::string_view key) const {
    return read_with(key, [](const json::Value& v) { return json::from_value<T>(v); });
  }

  // A value through a reader of its own: Result<T> read(const json::Value&), whose error text is the
  // detail.
  template <class Read>
  [[nodiscard]] auto read_with(std::string_view key, Read&& read) const -> decltype(read(std::declval<const json::Value&>())) {
    const json::Value* v = TRY(present(key));
    auto out = std::forward<Read>(read)(*v);
    if (!out) return fail(invalid(key, out.error()));
    return out;
  }

  // The value under a required key, as it came.
  [[nodiscard]] Result<const json::Value*> present(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {detail}"
  [[nodiscard]] std::string invalid(std::string_view key, std::string_view detail) const;

 private:
  // The value under `key`, null when it is absent; fails only for a bytes payload.
  [[nodiscard]] Result<const json::Value*> lookup(std::string_view key) const;

  std::string_view command_;
  const InvokeArgs* args_;
};

// "state not managed for field `state` on command `{command}`. You must call `.manage()` before using
// this command"
[[nodiscard]] std::string state_not_managed_text(std::string_view command);

}  // namespace td
