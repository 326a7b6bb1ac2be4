#pragma once
// Password literals in collected statement texts. The servers keep utility statements as they were
// typed, so `CREATE ROLE … PASSWORD '…'` reaches the statement statistics with its secret; a
// collected text passes through here before it enters any record, and from then on the secret is
// nowhere: not in the snapshot, its files, the exports or an AI prompt.

#include <string>
#include <string_view>

#include "snapshot/records.h"

namespace td {

// What a password literal becomes: still a string literal, so the text reads as SQL.
inline constexpr std::string_view MASKED_PASSWORD = "'********'";

// `text` with the literal of every password clause replaced by MASKED_PASSWORD; every other byte
// stays. Quotes, quoted names and comments are read as the engine reads them, so the word password
// inside a string, a quoted name or a comment is left alone.
// - PostgreSQL: the keyword PASSWORD followed by a string constant ('…' with doubled quotes, E'…'
//   with backslash escapes, U&'…' with its UESCAPE, $$…$$ or $tag$…$tag$, and the pieces of a
//   string continued over a line break). The grammar gives that pair no other meaning: it is the
//   password of CREATE/ALTER ROLE, USER and GROUP, or the password option of a user mapping. The
//   bodies of dollar-quoted strings (a DO block, a function) are read the same way.
// - SQL Server: PASSWORD or OLD_PASSWORD, an equals sign, then '…', N'…', "…" or a hashed 0x…
//   value, inside CREATE/ALTER LOGIN, USER or APPLICATION ROLE; a column named password in a
//   query keeps its value.
// An unterminated literal (a text cut short by the server) is masked to the end of the text.
[[nodiscard]] std::string mask_statement_passwords(Engine engine, std::string_view text);

}  // namespace td
