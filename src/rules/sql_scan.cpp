/*
 * Walks SQL text by index alone, without allocating. The functions take a position and return
 * where reading should go on, and skip_sql_gap hands block comments to skip_sql_block_comment.
 */
#include "rules/sql_scan.h"

namespace td {

std::size_t skip_sql_quoted(std::string_view s, std::size_t open, char close, bool backslash) {
  std::size_t i = open + 1;
  while (i < s.size()) {
    if (backslash && s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // A backslash as the last character moves i past the end, so the size is returned, not i.
  return s.size();
}

std::size_t skip_sql_block_comment(std::string_view s, std::size_t open) {
  int depth = 0;
  std::size_t i = open;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

std::size_t skip_sql_gap(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (is_sql_space(s[i])) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      const std::size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? s.size() : eol;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = skip_sql_block_comment(s, i);
    } else {
      break;
    }
  }
  return i;
}

}  // namespace td
