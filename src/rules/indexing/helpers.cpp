/*
 * Supplies the name matching, quoting and SQL assembly from which index findings are built.
 * Lookups compare names with ASCII case folded, and the statement search lowers both sides before
 * a whole-word scan. A suggested index name is joined first, then sanitised, then cut, while DDL
 * is put together from names that have gone through quote_ident. The functions share no state, but
 * the pointer and the references that the lookups return point into the caller's data, which has
 * to outlive them.
 */
#include "rules/indexing/helpers.h"

#include <utility>

#include "rules/text.h"

namespace td {

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

namespace {

// The underscore is taken out again here, so in sanitize_index_name it goes the way of a replaced
// character and comes out as itself.
bool is_ascii_alnum(unsigned char c) { return is_word_byte(c) && c != '_'; }

// Length of the UTF-8 sequence at `pos`; a malformed sequence counts as one byte.
std::size_t utf8_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = 1;
  // 0xC0, 0xC1 and everything above 0xF4 never start a valid sequence, and 0x80 to 0xBF only
  // continue one, so these bytes keep length 1, as ASCII does.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  // A sequence cut off by the end of the text would make the loop below read past it.
  if (pos + len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

std::string join_quoted(Engine engine, const std::vector<std::string>& columns) {
  return join_names(quote_idents(engine, columns));
}

}  // namespace

const TableStat* find_table_stat(const Snapshot& snapshot, std::string_view schema, std::string_view table) {
  for (const auto& t : snapshot.tables) {
    if (ascii_iequals(t.schema, schema) && ascii_iequals(t.name, table)) return &t;
  }
  return nullptr;
}

bool index_on_table(const IndexStat& index, std::string_view schema, std::string_view table) {
  return ascii_iequals(index.schema, schema) && ascii_iequals(index.table, table);
}

std::vector<std::reference_wrapper<const IndexStat>> collect_table_indexes(const std::vector<IndexStat>& indexes,
                                                                           std::string_view schema,
                                                                           std::string_view table) {
  std::vector<std::reference_wrapper<const IndexStat>> found;
  for (const auto& index : indexes) {
    if (index_on_table(index, schema, table)) found.emplace_back(index);
  }
  return found;
}

// Lowers both strings on every call. A caller that tests many names against one statement can
// lower the text once and use mentions_lowered.
bool mentions_table(const TableStat& table, const Statement& statement) {
  // An empty name would match everywhere without ever advancing the search.
  if (table.name.empty()) return false;
  return mentions_lowered(ascii_lower(statement.text), ascii_lower(table.name));
}

bool mentions_lowered(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  auto boundary = [&](std::size_t pos) {
    return pos >= text.size() || !is_word_byte(static_cast<unsigned char>(text[pos]));
  };
  for (std::size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + name.size())) {
    // Example: "orders" is found in "from dbo.orders o", where a dot and a blank surround it, but
    // not in "orders_old", because the underscore after it is a word byte.
    if ((pos == 0 || boundary(pos - 1)) && boundary(pos + name.size())) return true;
  }
  return false;
}

std::vector<std::string> collect_statements_mentioning(const std::vector<Statement>& statements,
                                                       const TableStat& table, std::size_t limit) {
  std::vector<std::string> texts;
  for (const auto& statement : statements) {
    // Tested before the search, so a limit of 0 returns nothing and a full list ends the scan
    // without lowering another statement.
    if (texts.size() >= limit) break;
    if (mentions_table(table, statement)) texts.push_back(statement.text);
  }
  return texts;
}

std::vector<std::string> collect_new_columns(const std::vector<std::string>& columns,
                                             const std::vector<std::string>& exclude) {
  std::vector<std::string> kept;
  for (const auto& column : columns) {
    bool excluded = false;
    for (const auto& other : exclude) {
      if (ascii_iequals(column, other)) {
        excluded = true;
        break;
      }
    }
    if (!excluded) kept.push_back(column);
  }
  return kept;
}

std::string sanitize_index_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (is_ascii_alnum(c)) {
      out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    out.push_back('_');
    // Stepping over the whole character is what yields one underscore for it and not one per byte:
    // "größe" becomes "gr__e".
    pos += utf8_length(text, pos);
  }
  return out;
}

std::string suggest_index_name(std::string_view table, const std::vector<std::string>& columns) {
  std::string raw = "IX_";
  raw += table;
  for (const auto& column : columns) {
    raw += '_';
    raw += column;
  }
  std::string name = sanitize_index_name(raw);
  // The text is pure ASCII after sanitising, so a cut at a byte count cannot split a character;
  // cutting first could.
  if (name.size() > 63) name.resize(63);
  return name;
}

std::vector<std::string> quote_idents(Engine engine, const std::vector<std::string>& columns) {
  std::vector<std::string> quoted;
  quoted.reserve(columns.size());
  for (const auto& column : columns) quoted.push_back(quote_ident(engine, column));
  return quoted;
}

std::string create_index_sql(Engine engine, std::string_view index_name, std::string_view schema,
                             std::string_view table, const std::vector<std::string>& key_columns,
                             const std::vector<std::string>& include_columns) {
  std::string sql;
  switch (engine) {
    case Engine::postgres:
      // CONCURRENTLY lets writes go on during the build, but PostgreSQL refuses it inside a
      // transaction block, so the statement has to be sent on its own.
      sql = "CREATE INDEX CONCURRENTLY ";
      break;
    case Engine::sql_server:
      sql = "CREATE NONCLUSTERED INDEX ";
      break;
  }
  sql += quote_ident(engine, index_name);
  sql += " ON ";
  sql += quote_ident(engine, schema);
  sql += '.';
  sql += quote_ident(engine, table);
  sql += " (";
  sql += join_quoted(engine, key_columns);
  sql += ')';
  // An empty INCLUDE list is a syntax error, so the clause is written only when it has columns.
  if (!include_columns.empty()) {
    sql += " INCLUDE (";
    sql += join_quoted(engine, include_columns);
    sql += ')';
  }
  sql += ';';
  return sql;
}

std::string drop_index_sql(Engine engine, std::string_view index_name, std::string_view schema,
                           std::string_view table) {
  switch (engine) {
    case Engine::postgres:
      // PostgreSQL finds an index by schema and index name, so the table goes unused here. SQL
      // Server index names are unique only within a table, hence the ON clause below.
      return "DROP INDEX CONCURRENTLY " + quote_ident(engine, schema) + "." + quote_ident(engine, index_name) + ";";
    case Engine::sql_server:
      return "DROP INDEX " + quote_ident(engine, index_name) + " ON " + quote_ident(engine, schema) + "." +
             quote_ident(engine, table) + ";";
  }
  std::unreachable();
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

std::string comment_safe(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace td
