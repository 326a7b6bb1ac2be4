/*
 * Runs statement texts through mask_statement_passwords and checks what comes back. Tables of
 * cases go through expect_masked: for each engine one with clauses that must be masked and one
 * mostly of look-alikes that must stay. Two further tests call the function directly, one with
 * every prefix of some statements, the other with a clause written in the other engine's form.
 */
#include "engine/redact/passwords.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace td {
namespace {

struct Case {
  const char* what;
  std::string in;
  std::string out;  // empty: the text stays as it is
};

// The whole text is compared, so a mask that swallows a following option or leaves a literal's
// prefix behind fails as well.
void expect_masked(Engine engine, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty out stands for the input itself, so a table cannot ask for an empty result from a
    // non-empty text.
    EXPECT_EQ(mask_statement_passwords(engine, c.in), c.out.empty() ? c.in : c.out);
  }
}

// A literal goes together with its prefix, delimiters and UESCAPE clause, and eight asterisks in
// plain quotes replace it whatever its length. In e'x\' VALID UNTIL ''' the backslash escapes one
// quote and the doubled quote is data, so only the last quote closes it. $pw$a$$b$pw$ ends at the
// matching tag, not at the bare $$.
TEST(MaskStatementPasswords, PostgresPasswordClauses) {
  // PostgreSQL joins literals separated by a line break into one constant, so 'first' and 'second'
  // share a single mask. The body of a DO block is searched although it is itself a dollar-quoted
  // string. A literal with no end is masked to the end of the text and gets a closing quote.
  expect_masked(
      Engine::postgres,
      {
          {"create role", "CREATE ROLE app LOGIN PASSWORD 's3cret!'", "CREATE ROLE app LOGIN PASSWORD '********'"},
          {"lower case, WITH, more options after",
           "create user app with password 'pw' valid until '2030-01-01' connection limit 3",
           "create user app with password '********' valid until '2030-01-01' connection limit 3"},
          {"mixed case keyword, line breaks and tabs", "ALTER ROLE app\n\tPaSsWoRd\n  'pw'",
           "ALTER ROLE app\n\tPaSsWoRd\n  '********'"},
          {"comments between keyword and literal", "ALTER USER app PASSWORD /* new */ -- note\n 'pw';",
           "ALTER USER app PASSWORD /* new */ -- note\n '********';"},
          {"doubled quotes inside", "ALTER ROLE app PASSWORD 'it''s -- not; a comment'",
           "ALTER ROLE app PASSWORD '********'"},
          {"E-string with escaped quotes and backslashes", R"(ALTER ROLE app PASSWORD E'a\'b\\' LOGIN)",
           "ALTER ROLE app PASSWORD '********' LOGIN"},
          {"e-string whose escaped quote would end a plain string", R"(ALTER ROLE app PASSWORD e'x\' VALID UNTIL ''')",
           "ALTER ROLE app PASSWORD '********'"},
          {"dollar quoting", "CREATE ROLE app PASSWORD $$p'w$$ LOGIN", "CREATE ROLE app PASSWORD '********' LOGIN"},
          {"tagged dollar quoting", "CREATE ROLE app PASSWORD $pw$a$$b$pw$", "CREATE ROLE app PASSWORD '********'"},
          {"unicode escape string with UESCAPE", "ALTER ROLE app PASSWORD U&'p!0077d' UESCAPE '!' LOGIN",
           "ALTER ROLE app PASSWORD '********' LOGIN"},
          {"string continued on the next line", "ALTER ROLE app PASSWORD 'first'\n  'second' LOGIN",
           "ALTER ROLE app PASSWORD '********' LOGIN"},
          {"stored hash", "CREATE ROLE app ENCRYPTED PASSWORD 'SCRAM-SHA-256$4096:abc$def:ghi'",
           "CREATE ROLE app ENCRYPTED PASSWORD '********'"},
          {"group", "CREATE GROUP staff PASSWORD 'pw'", "CREATE GROUP staff PASSWORD '********'"},
          {"several roles in one text",
           "CREATE ROLE a PASSWORD 'one'; CREATE ROLE b PASSWORD 'two';\nALTER ROLE c WITH LOGIN PASSWORD 'three'",
           "CREATE ROLE a PASSWORD '********'; CREATE ROLE b PASSWORD '********';\nALTER ROLE c WITH LOGIN PASSWORD "
           "'********'"},
          {"user mapping option", "CREATE USER MAPPING FOR app SERVER remote OPTIONS (user 'app', password 'pw')",
           "CREATE USER MAPPING FOR app SERVER remote OPTIONS (user 'app', password '********')"},
          {"inside a DO block", "DO $$ BEGIN IF NOT EXISTS (SELECT) THEN CREATE ROLE app PASSWORD 'pw'; END IF; END $$",
           "DO $$ BEGIN IF NOT EXISTS (SELECT) THEN CREATE ROLE app PASSWORD '********'; END IF; END $$"},
          {"unterminated literal, a text cut short", "ALTER ROLE app PASSWORD 'abc", "ALTER ROLE app PASSWORD '********'"},
          {"quoted role name with the word inside", R"(CREATE ROLE "password 'x'" PASSWORD 'pw')",
           R"(CREATE ROLE "password 'x'" PASSWORD '********')"},
      });
}

TEST(MaskStatementPasswords, PostgresTextsThatOnlyMentionPasswords) {
  expect_masked(Engine::postgres,
                {
                    {"no password", "SELECT count(*) FROM orders WHERE status = $1", ""},
                    {"no literal: NULL", "ALTER ROLE app PASSWORD NULL", ""},
                    {"normalised by the statistics", "ALTER ROLE app PASSWORD $1", ""},
                    {"a column named password", "SELECT password, login FROM users WHERE password = $1", ""},
                    {"a quoted column", R"(UPDATE users SET "password" = 'x' WHERE id = 1)", ""},
                    {"inside a string", "SELECT 'PASSWORD ''x''' AS hint", ""},
                    {"inside an E-string", R"(SELECT E'password \'x\'')", ""},
                    {"in a line comment", "SELECT 1 -- PASSWORD 'old'\n", ""},
                    {"in a block comment", "SELECT /* password 'x' /* nested */ still */ 1", ""},
                    {"part of a longer name", "SELECT old_password 'x', password_hash FROM t", ""},
                    {"the keyword last", "ALTER ROLE app PASSWORD", ""},
                    {"empty text", "", ""},
                });
}

// The value follows an equals sign and may be a plain, N-prefixed or double-quoted string or a 0x
// number; each becomes the same quoted mask. Both passwords of an ALTER LOGIN are masked, and a
// second CREATE LOGIN is recognised without a semicolon before it.
TEST(MaskStatementPasswords, SqlServerPasswordClauses) {
  expect_masked(
      Engine::sql_server,
      {
          {"create login", "CREATE LOGIN app WITH PASSWORD = 'S3cret!', CHECK_POLICY = ON",
           "CREATE LOGIN app WITH PASSWORD = '********', CHECK_POLICY = ON"},
          {"unicode literal, doubled quote, must change", "create login [app] with password=N'it''s' MUST_CHANGE",
           "create login [app] with password='********' MUST_CHANGE"},
          {"hashed", "CREATE LOGIN app WITH PASSWORD = 0x0200ABCDEF0123 HASHED, SID = 0x01",
           "CREATE LOGIN app WITH PASSWORD = '********' HASHED, SID = 0x01"},
          {"new and old password", "ALTER LOGIN app WITH PASSWORD = 'new' OLD_PASSWORD = 'old'",
           "ALTER LOGIN app WITH PASSWORD = '********' OLD_PASSWORD = '********'"},
          {"contained user", "CREATE USER app WITH PASSWORD = 'pw', DEFAULT_SCHEMA = dbo",
           "CREATE USER app WITH PASSWORD = '********', DEFAULT_SCHEMA = dbo"},
          {"alter user, comments and line breaks", "ALTER USER app WITH\n  PASSWORD /* new */ =\n  'pw' -- done",
           "ALTER USER app WITH\n  PASSWORD /* new */ =\n  '********' -- done"},
          {"application role", "ALTER APPLICATION ROLE reports WITH PASSWORD = 'pw'",
           "ALTER APPLICATION ROLE reports WITH PASSWORD = '********'"},
          {"double-quoted string", R"(CREATE LOGIN app WITH PASSWORD = "pw")", "CREATE LOGIN app WITH PASSWORD = '********'"},
          {"several logins in one batch, no semicolons",
           "CREATE LOGIN a WITH PASSWORD = 'one'\nCREATE LOGIN b WITH PASSWORD = 'two'",
           "CREATE LOGIN a WITH PASSWORD = '********'\nCREATE LOGIN b WITH PASSWORD = '********'"},
          {"text cut at 500 characters", "CREATE LOGIN app WITH PASSWORD = N'abc", "CREATE LOGIN app WITH PASSWORD = '********'"},
          {"a login named with brackets holding the words", "CREATE LOGIN [x PASSWORD = 'y'] WITH PASSWORD = 'pw'",
           "CREATE LOGIN [x PASSWORD = 'y'] WITH PASSWORD = '********'"},
      });
}

// In T-SQL, password = 'x' is also an ordinary comparison or assignment, so it counts only within
// a statement on a login, user or application role. A semicolon ends that statement, which is why
// 'one' is masked and the 'x' of the next query is kept.
TEST(MaskStatementPasswords, SqlServerTextsThatOnlyMentionPasswords) {
  expect_masked(Engine::sql_server,
                {
                    {"a column compared", "SELECT id FROM users WHERE password = 'x'", ""},
                    {"a column set", "UPDATE users SET password = 'x' WHERE id = 1", ""},
                    {"a login statement, then a query",
                     "CREATE LOGIN a WITH PASSWORD = 'one'; SELECT 1 FROM t WHERE password = 'x'",
                     "CREATE LOGIN a WITH PASSWORD = '********'; SELECT 1 FROM t WHERE password = 'x'"},
                    {"a variable", "CREATE LOGIN app WITH PASSWORD = @pw", ""},
                    {"a parameter named password", "EXEC sp_addlogin @loginame = 'a', @passwd = 'x'", ""},
                    {"inside a string", "SELECT 'CREATE LOGIN a WITH PASSWORD = ''x''' AS hint", ""},
                    {"in a comment", "SELECT 1 /* CREATE LOGIN a WITH PASSWORD = 'x' */", ""},
                    {"windows login", "CREATE LOGIN [DOMAIN\\app] FROM WINDOWS", ""},
                    {"a bracketed column", "SELECT [password] FROM users", ""},
                });
}

// The servers cut long texts (pg_stat_activity at track_activity_query_size, the running requests at
// 500 characters), so a text may end anywhere inside a clause; no cut lets a piece of a secret through.
TEST(MaskStatementPasswords, NoCutOfATextLetsThePasswordThrough) {
  // Short pieces of the secrets, so that a leftover part is found too: masking that stopped at the
  // second quote of 'Zq''9x' would show 9x. No piece may occur elsewhere in the texts, or a
  // correct result would fail.
  const std::vector<std::string> secrets{"Zq", "9x", "Yw", "8v", "5A7"};
  const std::pair<Engine, std::string> texts[] = {
      {Engine::postgres, "CREATE ROLE a PASSWORD 'Zq''9x' LOGIN"},
      {Engine::postgres, R"(ALTER ROLE a PASSWORD E'Zq\'9x\\' LOGIN)"},
      {Engine::postgres, "CREATE ROLE a PASSWORD $t$Zq$9x$t$ LOGIN"},
      {Engine::postgres, "DO $$ BEGIN CREATE ROLE a PASSWORD 'Zq9x'; END $$"},
      {Engine::postgres, "ALTER ROLE a PASSWORD U&'Zq9x' UESCAPE '!'"},
      {Engine::postgres, "ALTER ROLE a PASSWORD 'Zq'\n'9x'"},
      {Engine::sql_server, "CREATE LOGIN a WITH PASSWORD = N'Zq''9x', CHECK_POLICY = OFF"},
      {Engine::sql_server, "ALTER LOGIN a WITH PASSWORD = 'Zq9x' OLD_PASSWORD = 'Yw8v'"},
      {Engine::sql_server, "CREATE LOGIN a WITH PASSWORD = 0x5A7139 HASHED"},
  };
  for (const auto& [engine, text] : texts) {
    // Runs from the empty text to the full one. In the first text n = 26 leaves 'Zq without an
    // end, while n = 27 leaves 'Zq', which looks like a finished literal; neither may show Zq.
    for (std::size_t n = 0; n <= text.size(); ++n) {
      const std::string cut = text.substr(0, n);
      SCOPED_TRACE(cut);
      const std::string out = mask_statement_passwords(engine, cut);
      for (const std::string& secret : secrets) EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
  }
}

// The same text differs in meaning between the engines: PostgreSQL has no "PASSWORD =" and SQL
// Server no "PASSWORD 'x'".
TEST(MaskStatementPasswords, EachEngineReadsItsOwnForm) {
  // The engine passed decides which form counts, so it has to be the one the text came from. Here
  // an equals sign stands where the PostgreSQL form has its literal.
  EXPECT_EQ(mask_statement_passwords(Engine::postgres, "CREATE LOGIN a WITH PASSWORD = 'x'"),
            "CREATE LOGIN a WITH PASSWORD = 'x'");
  EXPECT_EQ(mask_statement_passwords(Engine::sql_server, "CREATE ROLE a PASSWORD 'x'"), "CREATE ROLE a PASSWORD 'x'");
}

}  // namespace
}  // namespace td
