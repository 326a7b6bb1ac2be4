#pragma once
// Driving `tunedesk-dev commands` the way a script does: one request a line on standard input, one
// envelope a line back. For test targets declared USES_DEV_TOOL.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/text.h"
#include "json/value.h"
#include "support/dev_tool.h"

namespace td::testing {

struct CommandsRun {
  ToolRun run{};
  // One a line of standard output; a line that is not JSON fails the test and stands as null.
  std::vector<json::Value> envelopes{};
};

// One process for all of `lines`, so what it keeps between requests is kept.
inline CommandsRun run_commands(const std::vector<std::string>& lines) {
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  CommandsRun result{run_dev_tool({"commands"}, input)};
  const std::string_view out = result.run.out;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    auto v = json::parse_value(out.substr(start, end - start));
    EXPECT_TRUE(v) << v.error();
    result.envelopes.push_back(v ? *v : json::Value{});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return result;
}

inline bool ok(const json::Value& envelope) {
  const json::Value* o = envelope.find("ok");
  return o != nullptr && o->kind == json::Value::Kind::boolean && o->boolean;
}

// The envelope's error text, or the whole envelope when it has none, for a failure message.
inline std::string error_of(const json::Value& envelope) {
  if (const json::Value* e = envelope.find("error")) return e->text;
  std::string s;
  json::write_value(s, envelope);
  return "(no error: " + s + ")";
}

}  // namespace td::testing
