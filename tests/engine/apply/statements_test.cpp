/*
 * Feeds a table of SQL scripts to split_postgres_statements and compares the returned pieces, in
 * order, with the expected ones. Most rows put a semicolon inside some form of quoting or comment
 * and add a second statement, so a cut made too early or too late changes the number or the text
 * of the pieces. The last rows cover empty and comment-only pieces, an unterminated quote and a
 * blank script.
 */
#include "engine/statements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace td {
namespace {

using ::testing::ElementsAreArray;

TEST(SplitPostgresStatements, SplitsOnlyAtSemicolonsOutsideQuotingAndComments) {
  struct Case {
    const char* name;
    const char* sql;
    // Pieces lack their closing semicolon and outer blanks. A comment stays with the statement
    // after it, so in the line comment row the second piece begins with the comment itself.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one statement, no semicolon", "SELECT 1", {"SELECT 1"}},
      {"the configuration fix", "ALTER SYSTEM SET random_page_cost = 1.1;\nSELECT pg_reload_conf();",
       {"ALTER SYSTEM SET random_page_cost = 1.1", "SELECT pg_reload_conf()"}},
      {"string with a semicolon and a doubled quote", "SELECT 'a;''b'; SELECT 2", {"SELECT 'a;''b'", "SELECT 2"}},
      {"escape string with a backslash quote", "SELECT E'x\\';y'; SELECT 2", {"SELECT E'x\\';y'", "SELECT 2"}},
      {"a backslash in a standard string ends nothing", "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
      {"quoted identifier", "CREATE INDEX \"ix;1\" ON t (a); SELECT 1", {"CREATE INDEX \"ix;1\" ON t (a)", "SELECT 1"}},
      {"line comment", "SELECT 1; -- not; a statement\nSELECT 2", {"SELECT 1", "-- not; a statement\nSELECT 2"}},
      {"nested block comment", "SELECT /* a /* b; */ c; */ 1; SELECT 2", {"SELECT /* a /* b; */ c; */ 1", "SELECT 2"}},
      {"dollar quoting", "DO $$ BEGIN PERFORM 1; END $$; SELECT 2", {"DO $$ BEGIN PERFORM 1; END $$", "SELECT 2"}},
      {"tagged dollar quoting with $$ inside",
       "CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 1; $$ $fn$ LANGUAGE sql; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 1; $$ $fn$ LANGUAGE sql", "SELECT 2"}},
      {"a parameter is not a dollar quote", "SELECT $1; SELECT 2", {"SELECT $1", "SELECT 2"}},
      {"a dollar inside an identifier is not a quote", "SELECT a$b$ FROM t; SELECT 2", {"SELECT a$b$ FROM t", "SELECT 2"}},
      {"empty pieces and comment-only pieces dropped", ";;\n -- done\n; SELECT 1;;", {"SELECT 1"}},
      {"unterminated quote runs to the end", "SELECT 'open; SELECT 2", {"SELECT 'open; SELECT 2"}},
      {"nothing at all", "  \n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ElementsAreArray also accepts an empty list, which the blank script needs: it must give no
    // pieces at all, not one empty piece.
    EXPECT_THAT(split_postgres_statements(c.sql), ElementsAreArray(c.expected));
  }
}

}  // namespace
}  // namespace td
