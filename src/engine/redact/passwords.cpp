/*
 * Replaces password literals in two steps: find their byte ranges, then copy the text around them.
 * Each engine has a lexer that cuts the text into tokens and a mask function that walks those
 * tokens and appends ranges. The PostgreSQL walk needs only the keyword and the literal after it
 * and calls itself for dollar-quoted bodies; the SQL Server walk also tracks whether it is inside
 * a statement about a principal. Both append ranges in text order without overlap, and the final
 * copy depends on that.
 */
#include "engine/redact/passwords.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "json/ascii.h"
#include "rules/sql_scan.h"

namespace td {
namespace {

// The lexers know only what decides where a literal, a quoted name or a comment starts and ends;
// every other character is a one-byte token.
enum class Kind { word, string, dollar, name, hex, number, punct };

struct Token {
  // Stays punct when a lexer branch sets no kind, as for an operator character or a lone $.
  Kind kind = Kind::punct;
  std::size_t begin = 0;
  std::size_t end = 0;
  // Inside a dollar-quoted string, between its tags; a U&'…' string is marked for its UESCAPE.
  std::size_t body_begin = 0;
  std::size_t body_end = 0;
  bool unicode = false;
};

// Half-open byte positions in the full text, even when the literal was found inside a nested body.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Dollar-quoted bodies are read again for the statements inside them; the bound keeps a text of
// nested tags linear.
constexpr int kMaxBodyDepth = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes of a multi-byte UTF-8 character count as identifier characters, so a non-ASCII name stays
// one word. The cast matters where char is signed.
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool at(std::string_view s, std::size_t i, char c) { return i < s.size() && s[i] == c; }
// `lower` must be a lowercase ASCII letter; the capital is computed from it.
bool at_either(std::string_view s, std::size_t i, char lower) {
  return i < s.size() && (s[i] == lower || s[i] == static_cast<char>(lower - 'a' + 'A'));
}

bool pg_ident_start(char c) { return is_letter(c) || c == '_' || is_high(c); }
bool pg_ident_char(char c) { return pg_ident_start(c) || is_digit(c) || c == '$'; }

// Tokens come in text order with gaps left out. The prefixed forms are tested before plain words:
// otherwise the E of E'a\'b' would become a word and the string would end at the escaped quote. A
// word is taken whole, so a prefix letter counts only at the start of a token.
std::vector<Token> lex_postgres(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = skip_sql_gap(s, 0);
  while (i < s.size()) {
    const char c = s[i];
    Token t{.begin = i};
    if (c == '\'') {
      t.kind = Kind::string;
      t.end = skip_sql_quoted(s, i, '\'', false);
    } else if (c == '"') {
      t.kind = Kind::name;
      t.end = skip_sql_quoted(s, i, '"', false);
    } else if ((c == 'e' || c == 'E') && at(s, i + 1, '\'')) {
      t.kind = Kind::string;
      t.end = skip_sql_quoted(s, i + 1, '\'', true);
    } else if ((at_either(s, i, 'b') || at_either(s, i, 'x') || at_either(s, i, 'n')) && at(s, i + 1, '\'')) {
      t.kind = Kind::string;
      t.end = skip_sql_quoted(s, i + 1, '\'', false);
    } else if (at_either(s, i, 'u') && at(s, i + 1, '&') && (at(s, i + 2, '\'') || at(s, i + 2, '"'))) {
      t.kind = s[i + 2] == '\'' ? Kind::string : Kind::name;
      t.unicode = true;
      t.end = skip_sql_quoted(s, i + 2, s[i + 2], false);
    } else if (pg_ident_start(c)) {
      t.kind = Kind::word;
      t.end = i + 1;
      while (t.end < s.size() && pg_ident_char(s[t.end])) ++t.end;
    } else if (c == '$' && i + 1 < s.size() && is_digit(s[i + 1])) {
      t.kind = Kind::number;  // a parameter, $1
      t.end = i + 1;
      while (t.end < s.size() && is_digit(s[t.end])) ++t.end;
    } else if (c == '$') {
      std::size_t j = i + 1;
      if (j < s.size() && pg_ident_start(s[j])) {
        ++j;
        while (j < s.size() && pg_ident_char(s[j]) && s[j] != '$') ++j;
      }
      if (at(s, j, '$')) {
        // The tag includes both dollar signs and must recur exactly. For $fn$x$fn$ the tag is 4
        // bytes, the body is 4 to 5 and the token ends at 9. With no closing tag, body and token
        // run to the end of the text.
        const std::string_view tag = s.substr(i, j + 1 - i);
        const std::size_t close = s.find(tag, j + 1);
        t.kind = Kind::dollar;
        t.body_begin = j + 1;
        t.body_end = close == std::string_view::npos ? s.size() : close;
        t.end = close == std::string_view::npos ? s.size() : close + tag.size();
      } else {
        t.end = i + 1;
      }
    } else if (is_digit(c)) {
      t.kind = Kind::number;
      t.end = i + 1;
      while (t.end < s.size() && (pg_ident_char(s[t.end]) || s[t.end] == '.')) ++t.end;
    } else {
      t.end = i + 1;
    }
    tokens.push_back(t);
    i = skip_sql_gap(s, t.end);
  }
  return tokens;
}

// The kind check keeps a quoted "password" from matching; letter case is ignored.
bool is_word(std::string_view s, const Token& t, std::string_view word) {
  return t.kind == Kind::word && ascii_iequals(s.substr(t.begin, t.end - t.begin), word);
}

bool is_punct(std::string_view s, const Token& t, char c) { return t.kind == Kind::punct && s[t.begin] == c; }

bool gap_has_line_break(std::string_view s, const Token& before, const Token& after) {
  return s.substr(before.end, after.begin - before.end).find('\n') != std::string_view::npos;
}

// `s` may be a body cut from the full text, and `offset` is where it starts there. In DO $$ALTER
// ROLE a PASSWORD 'x'$$ the body starts at 5 and the literal covers 22 to 25 inside it, so the
// range is 27 to 30.
void mask_postgres(std::string_view s, std::size_t offset, int depth, std::vector<Range>& out) {
  const std::vector<Token> tokens = lex_postgres(s);
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (t.kind == Kind::dollar) {
      // The outer text is depth 0, so eight levels of bodies are read; deeper ones are passed over
      // whole.
      if (depth < kMaxBodyDepth)
        mask_postgres(s.substr(t.body_begin, t.body_end - t.body_begin), offset + t.body_begin, depth + 1, out);
      continue;
    }
    if (!is_word(s, t, "password") || k + 1 == tokens.size()) continue;
    const Token& literal = tokens[k + 1];
    if (literal.kind != Kind::string && literal.kind != Kind::dollar) continue;
    std::size_t last = k + 1;
    // 'abc' followed by 'def' on a later line is one string to the server.
    if (literal.kind == Kind::string) {
      // Only a piece that opens with a bare quote continues the string; a prefixed one such as
      // E'…' ends the run.
      while (last + 1 < tokens.size() && tokens[last + 1].kind == Kind::string && s[tokens[last + 1].begin] == '\'' &&
             gap_has_line_break(s, tokens[last], tokens[last + 1]))
        ++last;
    }
    // The escape clause goes with its literal: left behind, UESCAPE would follow a plain string,
    // which PostgreSQL rejects.
    if (literal.unicode && last + 2 < tokens.size() && is_word(s, tokens[last + 1], "uescape") &&
        tokens[last + 2].kind == Kind::string)
      last += 2;
    out.push_back({offset + literal.begin, offset + tokens[last].end});
    // Steps past the literal, so a dollar-quoted password is not read again as a body.
    k = last;
  }
}

// With @ as a start character, a variable such as @password is one word and does not match the
// keyword.
bool ms_ident_start(char c) { return is_letter(c) || c == '_' || c == '@' || c == '#' || is_high(c); }
bool ms_ident_char(char c) { return ms_ident_start(c) || is_digit(c) || c == '$'; }

std::vector<Token> lex_sql_server(std::string_view s) {
  std::vector<Token> tokens;
  std::size_t i = skip_sql_gap(s, 0);
  while (i < s.size()) {
    const char c = s[i];
    Token t{.begin = i};
    if (c == '\'') {
      t.kind = Kind::string;
      t.end = skip_sql_quoted(s, i, '\'', false);
    } else if (at_either(s, i, 'n') && at(s, i + 1, '\'')) {
      t.kind = Kind::string;
      t.end = skip_sql_quoted(s, i + 1, '\'', false);
    } else if (c == '"') {
      t.kind = Kind::name;  // a string too, where QUOTED_IDENTIFIER is off
      t.end = skip_sql_quoted(s, i, '"', false);
    } else if (c == '[') {
      t.kind = Kind::name;
      t.end = skip_sql_quoted(s, i, ']', false);
    } else if (ms_ident_start(c)) {
      t.kind = Kind::word;
      t.end = i + 1;
      while (t.end < s.size() && ms_ident_char(s[t.end])) ++t.end;
    } else if (c == '0' && at_either(s, i + 1, 'x')) {
      t.kind = Kind::hex;
      t.end = i + 2;
      while (t.end < s.size() && is_hex(s[t.end])) ++t.end;
    } else if (is_digit(c)) {
      t.kind = Kind::number;
      t.end = i + 1;
      while (t.end < s.size() && (is_digit(s[t.end]) || is_letter(s[t.end]) || s[t.end] == '.')) ++t.end;
    } else {
      t.end = i + 1;
    }
    tokens.push_back(t);
    i = skip_sql_gap(s, t.end);
  }
  return tokens;
}

// Words that begin another statement of a batch, which then no longer sets a principal's password.
bool starts_other_statement(std::string_view s, const Token& t) {
  for (std::string_view w : {"select", "insert", "update", "delete", "merge", "exec", "execute", "declare", "set",
                             "if", "while", "begin", "end", "drop", "grant", "revoke", "deny", "use", "print",
                             "return", "truncate", "go"}) {
    if (is_word(s, t, w)) return true;
  }
  return false;
}

// In CREATE LOGIN a WITH PASSWORD = 'x' the first two words set `principal`, the later ones leave
// it set, and the range is 31 to 34. It stays set after a match, so an OLD_PASSWORD in the same
// statement is masked too.
void mask_sql_server(std::string_view s, std::vector<Range>& out) {
  const std::vector<Token> tokens = lex_sql_server(s);
  const auto word_at = [&](std::size_t k, std::string_view w) { return k < tokens.size() && is_word(s, tokens[k], w); };
  bool principal = false;  // inside CREATE/ALTER LOGIN, USER or APPLICATION ROLE
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (is_punct(s, t, ';')) {
      principal = false;
    } else if (is_word(s, t, "create") || is_word(s, t, "alter")) {
      // Assigned, not just set: CREATE TABLE after a CREATE LOGIN turns the state off without a
      // semicolon between them.
      principal = word_at(k + 1, "login") || word_at(k + 1, "user") ||
                  (word_at(k + 1, "application") && word_at(k + 2, "role"));
    } else if (starts_other_statement(s, t)) {
      principal = false;
    } else if (principal && (is_word(s, t, "password") || is_word(s, t, "old_password")) && k + 2 < tokens.size() &&
               is_punct(s, tokens[k + 1], '=')) {
      const Token& literal = tokens[k + 2];
      // Names are accepted because a double-quoted password is lexed as one.
      if (literal.kind != Kind::string && literal.kind != Kind::name && literal.kind != Kind::hex) continue;
      out.push_back({literal.begin, literal.end});
      k += 2;
    }
  }
}

}  // namespace

std::string mask_statement_passwords(Engine engine, std::string_view text) {
  std::vector<Range> ranges;
  switch (engine) {
    case Engine::postgres:
      mask_postgres(text, 0, 0, ranges);
      break;
    case Engine::sql_server:
      mask_sql_server(text, ranges);
      break;
  }
  if (ranges.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // `copied` is the end of the last range; a range out of order would make the subtraction wrap.
  for (const Range& r : ranges) {
    out.append(text.substr(copied, r.begin - copied));
    out.append(MASKED_PASSWORD);
    copied = r.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace td
