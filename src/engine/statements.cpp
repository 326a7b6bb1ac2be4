/*
 * Scans the script once and cuts it at top-level semicolons. Quoted text, comments and
 * dollar-quoted bodies are jumped over whole, so a semicolon inside them is never seen by the
 * loop. `start` marks where the current piece begins and `i` where the scan stands.
 */
#include "engine/statements.h"

#include "rules/sql_scan.h"

namespace td {
namespace {

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// The length of a dollar-quote delimiter ($$ or $tag$) at `at`, or 0 when `$` starts none
// (a parameter such as $1, or a character inside an identifier).
std::size_t dollar_tag_length(std::string_view s, std::size_t at) {
  if (at > 0 && is_ident_char(s[at - 1])) return 0;
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '$') return 2;
  if (i >= s.size() || !is_ident_start(s[i])) return 0;
  while (i < s.size() && is_ident_char(s[i]) && s[i] != '$') ++i;
  // The length counts both dollar signs: $tag$ gives 5, while $1 has already given 0 above.
  if (i < s.size() && s[i] == '$') return i + 1 - at;
  return 0;
}

// Whether the piece holds anything but white space and comments.
bool has_content(std::string_view piece) { return skip_sql_gap(piece, 0) < piece.size(); }

// Takes off white space only, so a comment before a statement stays in its text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_sql_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_sql_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string> split_postgres_statements(std::string_view sql) {
  std::vector<std::string> out;
  auto emit = [&out](std::string_view piece) {
    if (has_content(piece)) out.emplace_back(trim(piece));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'') {
      // The E has already been passed as an ordinary character, so the check looks back. It must
      // stand alone: in type'a' the e belongs to a word, and backslashes stay plain.
      const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i < 2 || !is_ident_char(sql[i - 2]));
      i = skip_sql_quoted(sql, i, '\'', escapes);
    } else if (c == '"') {
      i = skip_sql_quoted(sql, i, '"', false);
    } else if (c == '-' && sql.compare(i, 2, "--") == 0) {
      const auto nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (c == '/' && sql.compare(i, 2, "/*") == 0) {
      i = skip_sql_block_comment(sql, i);
    } else if (c == '$') {
      const std::size_t tag = dollar_tag_length(sql, i);
      if (tag == 0) {
        ++i;
        continue;
      }
      // Only the same tag closes the body, so $$ inside $tag$ … $tag$ is plain text.
      const auto close = sql.find(sql.substr(i, tag), i + tag);
      i = close == std::string_view::npos ? sql.size() : close + tag;
    } else if (c == ';') {
      emit(sql.substr(start, i - start));
      // Moves past the semicolon, which neither piece keeps.
      start = ++i;
    } else {
      ++i;
    }
  }
  // The last statement may lack a semicolon; emit drops an empty rest.
  emit(sql.substr(start));
  return out;
}

}  // namespace td
