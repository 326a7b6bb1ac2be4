#pragma once
// A scripted SQL Server: answers only the SQL texts it was given, read byte for byte from the
// fixture files, so a changed query text fails the test that sends it.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mssql/collect.h"
#include "engine/mssql/value.h"

namespace td::testing {

inline std::string fixture_bytes(const std::string& relative) {
  std::ifstream in(std::string(TD_FIXTURES) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << relative;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text of one step as the fixture holds it; "{}" filled with `fill` when given.
inline std::string step_sql(const std::string& step, std::string_view fill = {}) {
  std::string text = fixture_bytes("engine/mssql/sql/" + step + ".sql");
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, fill);
  return text;
}

inline std::string statement_limit() { return std::to_string(SQL_SERVER_STATEMENT_LIMIT); }

using Rows = std::vector<SqlServerRow>;
using Answer = Result<Rows>;

struct ScriptedServer {
  std::map<std::string, Answer> answers{};
  std::vector<std::string> sent{};

  ScriptedServer& on(const std::string& sql, Answer answer) {
    answers.insert_or_assign(sql, std::move(answer));
    return *this;
  }
  ScriptedServer& step(const std::string& name, Answer answer) { return on(step_sql(name), std::move(answer)); }

  [[nodiscard]] SqlServerQuery seam() {
    return [this](std::string_view sql) -> Answer {
      sent.emplace_back(sql);
      auto it = answers.find(std::string(sql));
      if (it == answers.end()) {
        ADD_FAILURE() << "unscripted SQL text: " << sql;
        return fail("unscripted SQL text");
      }
      return it->second;
    };
  }

  // How many times exactly this text was sent.
  [[nodiscard]] std::size_t count(const std::string& sql) const {
    std::size_t n = 0;
    for (const auto& s : sent) n += s == sql ? 1 : 0;
    return n;
  }
};

// Every step answered with no rows, the version with one row; tests replace what they look at.
inline ScriptedServer empty_server() {
  ScriptedServer s;
  s.step("01_version", Rows{SqlServerRow{{{"version", SqlChars{"16.0.4135.4"}}, {"edition", SqlChars{"Developer Edition (64-bit)"}}}}});
  for (const char* name : {"02_host_facts", "04_database_options", "05_server_configuration", "06_query_store_state",
                           "07_table_sizes", "08_columns", "09_primary_keys", "10_statistics_freshness",
                           "11_table_usage", "12_index_columns", "13_indexes", "14_foreign_keys",
                           "15_missing_indexes", "17_waits", "18_running_requests"}) {
    s.step(name, Rows{});
  }
  s.on(step_sql("16a_query_store", statement_limit()), Rows{});
  s.on(step_sql("16b_plan_cache", statement_limit()), Rows{});
  return s;
}

inline SqlServerColumn text_col(std::string name, std::string text) { return {std::move(name), SqlChars{std::move(text)}}; }
inline SqlServerColumn null_col(std::string name) { return {std::move(name), SqlNull{}}; }
inline SqlServerColumn int_col(std::string name, std::int32_t v) { return {std::move(name), v}; }
inline SqlServerColumn bigint_col(std::string name, std::int64_t v) { return {std::move(name), v}; }
inline SqlServerColumn float_col(std::string name, double v) { return {std::move(name), v}; }
inline SqlServerColumn bit_col(std::string name, bool v) { return {std::move(name), v}; }
inline SqlServerColumn time_col(std::string name, int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0) {
  return {std::move(name),
          SqlDateTime{.kind = SqlDateTimeKind::datetime,
                      .value = SqlCivilTime{.year = y, .month = mo, .day = d, .hour = h, .minute = mi}}};
}
// decimal: digits / 10^scale, as SQL Server's arithmetic on numeric columns gives.
inline SqlServerColumn decimal_col(std::string name, std::string digits, std::uint8_t scale) {
  return {std::move(name), SqlDecimal{.negative = false, .digits = std::move(digits), .scale = scale}};
}


}  // namespace td::testing
