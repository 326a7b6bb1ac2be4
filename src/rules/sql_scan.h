#pragma once
// The few facts about SQL text that decide where a quoted run or a comment starts and ends, shared
// by everything that reads statement texts without parsing them: splitting a script, masking
// password literals, telling what EXPLAIN would run. Both engines nest block comments.

#include <cstddef>
#include <string_view>

namespace td {

[[nodiscard]] constexpr bool is_sql_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One past the closing quote of the run opened at `open`; a doubled quote stays inside, and with
// `backslash` (PostgreSQL's E'…') so does an escaped character. Unterminated: the end of the text.
[[nodiscard]] std::size_t skip_sql_quoted(std::string_view s, std::size_t open, char close, bool backslash);

// One past the "*/" that closes the comment opened at `open`, nested ones included; unterminated:
// the end of the text.
[[nodiscard]] std::size_t skip_sql_block_comment(std::string_view s, std::size_t open);

// The first position from `i` that is neither white space nor inside a comment (-- to the line end,
// /* */); `i` itself when it starts neither.
[[nodiscard]] std::size_t skip_sql_gap(std::string_view s, std::size_t i);

}  // namespace td
