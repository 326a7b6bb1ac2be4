#pragma once
// Splitting a PostgreSQL script into its statements, so each can run on its own: a prepared
// statement holds one statement only, and ALTER SYSTEM or CREATE INDEX CONCURRENTLY refuse to run
// inside the implicit transaction of a multi-statement message.

#include <string>
#include <string_view>
#include <vector>

namespace td {

// The statements of `sql`, split at the semicolons that stand outside quoted text ('…', E'…',
// "…"), dollar quoting ($$…$$, $tag$…$tag$) and comments (-- to the line end, nested /* */).
// Each keeps its own text, trimmed of surrounding white space, without its semicolon; pieces that
// hold only white space and comments are dropped. An unterminated quote or comment runs to the
// end of the text, where the server will report it.
[[nodiscard]] std::vector<std::string> split_postgres_statements(std::string_view sql);

}  // namespace td
