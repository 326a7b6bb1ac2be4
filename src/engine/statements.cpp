#include "engine/statements.h"

namespace td {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// The end of a quoted run that started at `at` with `quote`; `backslash` for E'…' strings.
std::size_t skip_quoted(std::string_view s, std::size_t at, char quote, bool backslash) {
  std::size_t i = at + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (backslash && c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

std::size_t skip_block_comment(std::string_view s, std::size_t at) {
  int depth = 0;
  std::size_t i = at;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
      continue;
    }
    if (s.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
      continue;
    }
    ++i;
  }
  return s.size();
}

// The length of a dollar-quote delimiter ($$ or $tag$) at `at`, or 0 when `$` starts none
// (a parameter such as $1, or a character inside an identifier).
std::size_t dollar_tag_length(std::string_view s, std::size_t at) {
  if (at > 0 && is_ident_char(s[at - 1])) return 0;
  std::size_t i = at + 1;
  if (i < s.size() && s[i] == '$') return 2;
  if (i >= s.size() || !is_ident_start(s[i])) return 0;
  while (i < s.size() && is_ident_char(s[i]) && s[i] != '$') ++i;
  if (i < s.size() && s[i] == '$') return i + 1 - at;
  return 0;
}

// Whether the piece holds anything but white space and comments.
bool has_content(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    if (is_space(piece[i])) {
      ++i;
      continue;
    }
    if (piece.compare(i, 2, "--") == 0) {
      const auto nl = piece.find('\n', i);
      i = nl == std::string_view::npos ? piece.size() : nl + 1;
      continue;
    }
    if (piece.compare(i, 2, "/*") == 0) {
      i = skip_block_comment(piece, i);
      continue;
    }
    return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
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
      const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i < 2 || !is_ident_char(sql[i - 2]));
      i = skip_quoted(sql, i, '\'', escapes);
    } else if (c == '"') {
      i = skip_quoted(sql, i, '"', false);
    } else if (c == '-' && sql.compare(i, 2, "--") == 0) {
      const auto nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (c == '/' && sql.compare(i, 2, "/*") == 0) {
      i = skip_block_comment(sql, i);
    } else if (c == '$') {
      const std::size_t tag = dollar_tag_length(sql, i);
      if (tag == 0) {
        ++i;
        continue;
      }
      const auto close = sql.find(sql.substr(i, tag), i + tag);
      i = close == std::string_view::npos ? sql.size() : close + tag;
    } else if (c == ';') {
      emit(sql.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  emit(sql.substr(start));
  return out;
}

}  // namespace td
