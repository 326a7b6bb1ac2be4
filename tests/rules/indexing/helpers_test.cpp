/*
 * Tests the helpers that the indexing rules build on: turning byte counts into text, naming and
 * scripting indexes, and searching the statements, tables and columns of a snapshot. Several tests
 * loop over a table of inputs and exact expected results, with SCOPED_TRACE naming the failing
 * row. The SQL cases put quotes, brackets and line breaks into names to pin how each engine
 * escapes them.
 */
#include "rules/indexing/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/text.h"

namespace td {
namespace {

// The unit follows from the unrounded magnitude, so 1048575, one byte short of 1 MB, stays in KB
// and prints as 1024.0 KB. Even 2^60 bytes stay in TB: divided by 2^40 they give 1048576.0. A
// negative count keeps its sign and picks its unit as a positive one does.
TEST(FormatBytes, UnitIsChosenBeforeRounding) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-1023, "-1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {999999999999, "931.3 GB"},
      {1152921504606846976, "1048576.0 TB"},
      {-2048, "-2.0 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_bytes(c.bytes), c.text);
  }
}

// A character that may not stand in a plain name becomes one underscore, and underscores also join
// prefix, table and columns. That is why y-- followed by a column gives three in a row: two
// replaced dashes and one separator. The seventy-letter table leaves no room for its column, since
// IX_ and 60 letters already make 63.
TEST(SuggestIndexName, SanitisesAndCutsAtSixtyThreeCharacters) {
  const std::string seventy(70, 'a');
  const struct {
    std::string table;
    std::vector<std::string> columns;
    std::string name;
  } cases[] = {
      {"Order Lines", {"customer_id", "Créé"}, "IX_Order_Lines_customer_id_Cr__"},
      {"sales.orders", {"a-b"}, "IX_sales_orders_a_b"},
      {"t", {}, "IX_t"},
      // A four-byte character is one character and becomes one "_".
      {"t😀", {"x"}, "IX_t__x"},
      {seventy, {"id"}, "IX_" + std::string(60, 'a')},
      {"x; DROP TABLE y--", {"a]b", "a\"b"}, "IX_x__DROP_TABLE_y___a_b_a_b"},
      {"line\nfeed", {"c"}, "IX_line_feed_c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string name = suggest_index_name(c.table, c.columns);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 63u);
  }
  // Without columns the table name alone must still be cut: 3 + 70 characters come down to 63.
  EXPECT_EQ(suggest_index_name(seventy, {}).size(), 63u);
}

// The match is textual and knows no SQL grammar, so the table order is found in "order by".
// Underscores and digits belong to a word; dots, quotes and semicolons end it.
TEST(MentionsTable, WholeWordsOnly) {
  const struct {
    const char* table;
    const char* text;
    bool mentioned;
  } cases[] = {
      {"orders", "select * from public.orders o", true},
      {"orders", "SELECT * FROM ORDERS", true},
      {"Orders", "update orders set x = 1", true},
      {"orders", "from orders_archive", false},
      {"orders", "from preorders", false},
      {"orders", "SELECT * FROM Orders_v2", false},
      {"order", "select a from t order by a", true},
      {"orders", "orders", true},
      {"orders", "x.orders;", true},
      {"orders", "\"orders\"", true},
      {"orders", "orders2", false},
      // A later occurrence counts when the first is part of a longer word.
      {"orders", "from preorders join orders on", true},
      // Bytes of a non-ASCII character are boundaries.
      {"orders", "éordersé", true},
      {"orders", "", false},
      // An empty name mentions nothing, and the search must end.
      {"", "select 1", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " in " + c.text);
    EXPECT_EQ(mentions_table(TableStat{.name = c.table}, Statement{.text = c.text}), c.mentioned);
  }
}

TEST(CollectStatementsMentioning, KeepsSnapshotOrderUpToTheLimit) {
  const std::vector<Statement> statements = {
      {.text = "select 1 from orders"}, {.text = "select 2 from other"}, {.text = "select 3 from orders"},
      {.text = "select 4 from orders"}, {.text = "select 5 from orders"},
  };
  const TableStat table{.name = "orders"};
  // Four statements match, so a limit of 3 drops the last one, and "select 2" is skipped without
  // using up the limit.
  EXPECT_EQ(collect_statements_mentioning(statements, table, 3),
            (std::vector<std::string>{"select 1 from orders", "select 3 from orders", "select 4 from orders"}));
  EXPECT_TRUE(collect_statements_mentioning(statements, table, 0).empty());
  EXPECT_TRUE(collect_statements_mentioning(statements, TableStat{.name = "absent"}, 3).empty());
}

TEST(CollectNewColumns, DropsExcludedIgnoringCaseAndKeepsDuplicates) {
  // The second list names what to drop: "a" removes A and "B" removes b, while x and X both stay.
  EXPECT_EQ(collect_new_columns({"A", "b", "x", "X", "c"}, {"a", "B"}), (std::vector<std::string>{"x", "X", "c"}));
  EXPECT_EQ(collect_new_columns({}, {"a"}), std::vector<std::string>{});
}

TEST(FindTableStat, FirstMatchIgnoringAsciiCase) {
  Snapshot s;
  s.tables = {{.schema = "dbo", .name = "Other"}, {.schema = "DBO", .name = "Orders", .row_count = 1},
              {.schema = "dbo", .name = "orders", .row_count = 2}};
  const TableStat* t = find_table_stat(s, "dbo", "ORDERS");
  ASSERT_NE(t, nullptr);
  // Two rows match when case is ignored; a row_count of 1 shows that the earlier one wins.
  EXPECT_EQ(t->row_count, 1);
  EXPECT_EQ(find_table_stat(s, "sales", "Orders"), nullptr);
  // Only ASCII letters fold: É and é stay different.
  s.tables = {{.schema = "dbo", .name = "É"}};
  EXPECT_EQ(find_table_stat(s, "dbo", "é"), nullptr);
}

TEST(CollectTableIndexes, MatchesSchemaAndTableInSnapshotOrder) {
  const std::vector<IndexStat> indexes = {
      {.schema = "dbo", .table = "Orders", .name = "a"},
      {.schema = "dbo", .table = "Lines", .name = "b"},
      {.schema = "sales", .table = "Orders", .name = "c"},
      {.schema = "DBO", .table = "orders", .name = "d"},
  };
  const auto found = collect_table_indexes(indexes, "dbo", "ORDERS");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].get().name, "a");
  EXPECT_EQ(found[1].get().name, "d");
}

// SQL Server names go in brackets with ] doubled, PostgreSQL names in double quotes with the quote
// doubled, so a]b becomes [a]]b] for one and stays "a]b" for the other. PostgreSQL drops an index
// by schema and index name, SQL Server by index name on its table. INCLUDE appears only when there
// are included columns.
TEST(IndexSql, QuotesEveryNameForTheEngine) {
  const struct {
    Engine engine;
    std::string index, schema, table;
    std::vector<std::string> keys, includes;
    std::string create, drop;
  } cases[] = {
      {Engine::sql_server, "IX_Orders_customer_id", "dbo", "Orders", {"customer_id"}, {},
       "CREATE NONCLUSTERED INDEX [IX_Orders_customer_id] ON [dbo].[Orders] ([customer_id]);",
       "DROP INDEX [IX_Orders_customer_id] ON [dbo].[Orders];"},
      {Engine::postgres, "ix", "public", "orders", {"a", "b"}, {"c", "d"},
       R"(CREATE INDEX CONCURRENTLY "ix" ON "public"."orders" ("a", "b") INCLUDE ("c", "d");)",
       R"(DROP INDEX CONCURRENTLY "public"."ix";)"},
      {Engine::sql_server, "i]x", "a]b", "x; DROP TABLE y--", {"a\"b"}, {"c]"},
       R"(CREATE NONCLUSTERED INDEX [i]]x] ON [a]]b].[x; DROP TABLE y--] ([a"b]) INCLUDE ([c]]]);)",
       "DROP INDEX [i]]x] ON [a]]b].[x; DROP TABLE y--];"},
      {Engine::postgres, "i\"x", "a]b", "line\nfeed", {"x\"; DROP TABLE y--"}, {},
       "CREATE INDEX CONCURRENTLY \"i\"\"x\" ON \"a]b\".\"line\nfeed\" (\"x\"\"; DROP TABLE y--\");",
       "DROP INDEX CONCURRENTLY \"a]b\".\"i\"\"x\";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create);
    EXPECT_EQ(create_index_sql(c.engine, c.index, c.schema, c.table, c.keys, c.includes), c.create);
    EXPECT_EQ(drop_index_sql(c.engine, c.index, c.schema, c.table), c.drop);
  }
}

TEST(CommentSafe, LineBreaksBecomeSpaces) {
  // Each break character turns into a space of its own, so \r\n yields two.
  EXPECT_EQ(comment_safe("a\nb\r\nc\rd"), "a b  c d");
  EXPECT_EQ(comment_safe("plain"), "plain");
}

}  // namespace
}  // namespace td
