// The indexing rules on whole snapshot files, through the developer tool's analyse command.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/dev_tool.h"

namespace {

// Runs the analyse command on a snapshot file below TD_FIXTURES. The fixed --now keeps figures
// that depend on the time of the run stable, such as the 24 hours the counters are said to cover;
// with the real clock, expected texts could change from day to day.
td::testing::ToolRun analyse(const std::string& fixture) {
  return td::testing::run_dev_tool({"analyse", std::string(TD_FIXTURES) + "/rules/indexing/" + fixture, "--now",
                                    "2025-06-01T00:00:00Z"});
}

// One finding, identified by the members that head_of turns into JSON. The category is not a field
// because head_of writes "indexing" for all of them. The pointers are given string literals, so
// nothing here owns memory.
struct Expected {
  const char* rule;
  const char* severity;
  const char* confidence;
  const char* title;
  const char* object;
};

// Builds one unbroken piece of output, from rule_id to object in the order the writer uses.
// Finding it proves that all the values belong to the same finding, which separate searches could
// not. The closing quote after the object keeps public.scan_high from matching
// public.scan_high_top. Values are inserted without JSON escaping, so a title with a quote or
// backslash would have to be given already escaped.
std::string head_of(const Expected& e) {
  return std::string(R"("rule_id":")") + e.rule + R"(","severity":")" + e.severity +
         R"(","category":"indexing","confidence":")" + e.confidence + R"(","title":")" + e.title +
         R"(","object":")" + e.object + R"(")";
}

// Counts matches that do not overlap, since each search resumes after the previous match. The
// needle must not be empty, or the position would never move on and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

// Checks the output from four sides: each expected finding is there, each rule has no more
// findings than expected, no finding has a title starting with a silent entry, and each fragment
// occurs word for word. The last three work on the whole text and ignore the order of findings.
void expect_findings(const std::string& fixture, const std::vector<Expected>& expected,
                     const std::vector<const char*>& silent, const std::vector<const char*>& fragments) {
  const td::testing::ToolRun out = analyse(fixture);
  // Stops this function if the tool failed, showing its error output, because the searches below
  // would only add misleading failures. ASSERT_EQ returns without a value, so the function has to
  // return void.
  ASSERT_EQ(out.exit_code, 0) << out.err;
  const std::string& json = out.out;
  std::map<std::string, std::size_t> per_rule;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.title);
    EXPECT_NE(json.find(head_of(e)), std::string::npos) << head_of(e);
    // Counts expectations by rule for the comparison below. The map is keyed by std::string, so
    // rule names are compared by their characters and not by pointer.
    ++per_rule[e.rule];
  }
  // Nothing beyond the expected findings: every rule of this family is counted.
  for (const char* rule : {"PG.TABLE_SCANNED_REPEATEDLY", "MSSQL.MISSING_INDEX", "FOREIGN_KEY_NOT_INDEXED",
                           "UNUSED_INDEX", "REDUNDANT_INDEX", "PG.INVALID_INDEX", "MSSQL.DISABLED_INDEX",
                           "MSSQL.KEY_LOOKUP_HEAVY"}) {
    SCOPED_TRACE(rule);
    // Looking up a rule that has no expectation inserts 0, so a single finding from that rule
    // fails. For the Postgres fixture, for example, six scan findings are required and no
    // MSSQL.MISSING_INDEX. A rule added to this family needs an entry in the list above, or its
    // extra findings would go unnoticed.
    EXPECT_EQ(count_of(json, std::string(R"("rule_id":")") + rule + R"(")"), per_rule[rule]);
  }
  for (const char* title : silent) {
    SCOPED_TRACE(title);
    // The search has no closing quote, so an entry matches the beginning of a title. It is
    // anchored there: a name that appears later in a title, as ix_red_wide does in "ix_red_narrow
    // is contained in ix_red_wide", does not count.
    EXPECT_EQ(json.find(std::string(R"("title":")") + title), std::string::npos);
  }
  for (const char* fragment : fragments) {
    SCOPED_TRACE(fragment);
    // A fragment may run across several members, in which case it also fixes that they are
    // adjacent and in that order.
    EXPECT_NE(json.find(fragment), std::string::npos);
  }
}

// Severity does not follow from the scan count alone: scan_at and scan_high are both read 100
// times, yet one is medium and the other high.
TEST(IndexingFixtures, Postgres) {
  // The fragments are raw strings, so \" stands for the two characters that JSON output uses for a
  // quote inside a string. The second one runs past the end of the evidence list, which proves
  // that Query 2 is its last entry, and it shows that the unqualified SCAN_AT in capitals is
  // matched to public.scan_at. The disabled index is expected here too, with its bracketed REBUILD
  // statement, so the MSSQL prefix in that rule's name does not tie it to one fixture.
  expect_findings(
      "postgres.json",
      {
          {"PG.TABLE_SCANNED_REPEATEDLY", "medium", "medium", "public.scan_at is being read end to end 100 times",
           "public.scan_at"},
          {"PG.TABLE_SCANNED_REPEATEDLY", "medium", "medium", "public.scan_beyond is being read end to end 101 times",
           "public.scan_beyond"},
          {"PG.TABLE_SCANNED_REPEATEDLY", "high", "medium", "public.scan_high is being read end to end 100 times",
           "public.scan_high"},
          {"PG.TABLE_SCANNED_REPEATEDLY", "high", "medium",
           "public.scan_high_top is being read end to end 26829 times", "public.scan_high_top"},
          {"PG.TABLE_SCANNED_REPEATEDLY", "medium", "medium",
           "public.scan_medium_top is being read end to end 101 times", "public.scan_medium_top"},
          {"PG.TABLE_SCANNED_REPEATEDLY", "critical", "medium",
           "public.scan_critical is being read end to end 100000 times", "public.scan_critical"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high", "public.fk_child_at has an unindexed foreign key on customer_id",
           "public.fk_child_at"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high",
           "public.fk_child_beyond has an unindexed foreign key on customer_id", "public.fk_child_beyond"},
          {"FOREIGN_KEY_NOT_INDEXED", "high", "high",
           "public.fk_child_high has an unindexed foreign key on customer_id", "public.fk_child_high"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high",
           "public.fk_child_high_below has an unindexed foreign key on customer_id", "public.fk_child_high_below"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high",
           "public.fk_child_order has an unindexed foreign key on customer_id", "public.fk_child_order"},
          {"UNUSED_INDEX", "medium", "medium", "ix_unused_at is never read but is maintained on every write",
           "public.idx_t.ix_unused_at"},
          {"UNUSED_INDEX", "medium", "medium", "ix_unused_beyond is never read but is maintained on every write",
           "public.idx_t.ix_unused_beyond"},
          {"UNUSED_INDEX", "high", "medium", "ix_unused_busy is never read but is maintained on every write",
           "public.idx_t.ix_unused_busy"},
          {"UNUSED_INDEX", "medium", "medium", "ix_unused_not_busy is never read but is maintained on every write",
           "public.idx_t.ix_unused_not_busy"},
          {"UNUSED_INDEX", "high", "medium", "ix_unused_big is never read but is maintained on every write",
           "public.idx_t.ix_unused_big"},
          {"REDUNDANT_INDEX", "medium", "high", "ix_red_narrow is contained in ix_red_wide",
           "public.red_t.ix_red_narrow"},
          {"PG.INVALID_INDEX", "high", "high", "ix_invalid is invalid and cannot be used", "public.other_t.ix_invalid"},
          {"MSSQL.DISABLED_INDEX", "medium", "high", "ix_disabled is disabled", "public.other_t.ix_disabled"},
      },
      {"public.scan_lookups_below", "public.scan_rows_below", "public.scan_scans_below", "public.fk_child_below",
       "public.fk_child_indexed", "ix_unused_below", "ix_unused_read", "ix_unused_pkey", "ix_red_unique_narrow",
       "ix_red_partial", "ix_red_wide is", "ix_lookups"},
      {
          R"j("label":"Query 1 touching this table","value":"SELECT * FROM public.scan_at WHERE id = $1")j",
          R"j("label":"Query 2 touching this table","value":"UPDATE SCAN_AT SET note = $1 WHERE id = $2"}],"remediation":{)j",
          R"j("sql":"DROP INDEX CONCURRENTLY \"public\".\"ix_unused_at\";","rollback_sql":"CREATE INDEX CONCURRENTLY ix_unused_at ON public.idx_t USING btree (c_at);")j",
          R"j(These counters cover about 24 hours.)j",
          R"j("sql":"REINDEX INDEX CONCURRENTLY \"public\".\"ix_invalid\";")j",
          R"j("sql":"ALTER INDEX [ix_disabled] ON [public].[other_t] REBUILD;")j",
          R"j("sql":"CREATE INDEX CONCURRENTLY \"IX_fk_child_at_customer_id\" ON \"public\".\"fk_child_at\" (\"customer_id\");")j",
      });
}

// Unused indexes carry high confidence here, against medium in the Postgres list, while the scan
// rule must stay silent altogether, dbo.scan_t included.
TEST(IndexingFixtures, SqlServer) {
  // For dbo.mi_fk the foreign key is reported as evidence of the missing-index finding, "Also the
  // foreign key", and the silent entry "dbo.mi_fk has" makes sure it is not reported a second
  // time. That entry needs the extra word because "dbo.mi_fk is missing" is expected. The j
  // delimiter matters: the fragment ending in ([c_at])" contains the two characters that would
  // close a plain raw string. In the REBUILD statement the ] of IX_dis]abled is doubled, as a
  // bracketed name requires, but the title keeps it single.
  expect_findings(
      "sql_server.json",
      {
          {"MSSQL.MISSING_INDEX", "low", "high", "dbo.mi_at is missing an index on a", "dbo.mi_at"},
          {"MSSQL.MISSING_INDEX", "low", "high", "dbo.mi_beyond is missing an index on a", "dbo.mi_beyond"},
          {"MSSQL.MISSING_INDEX", "low", "high", "dbo.mi_low_top is missing an index on a", "dbo.mi_low_top"},
          {"MSSQL.MISSING_INDEX", "medium", "high", "dbo.mi_medium is missing an index on a", "dbo.mi_medium"},
          {"MSSQL.MISSING_INDEX", "medium", "high", "dbo.mi_medium_top is missing an index on a", "dbo.mi_medium_top"},
          {"MSSQL.MISSING_INDEX", "high", "high", "dbo.mi_high_at is missing an index on a", "dbo.mi_high_at"},
          {"MSSQL.MISSING_INDEX", "medium", "high", "dbo.mi_high_impact_below is missing an index on a",
           "dbo.mi_high_impact_below"},
          {"MSSQL.MISSING_INDEX", "high", "high", "dbo.mi_high is missing an index on a", "dbo.mi_high"},
          {"MSSQL.MISSING_INDEX", "high", "high", "dbo.mi_critical_impact_below is missing an index on a",
           "dbo.mi_critical_impact_below"},
          {"MSSQL.MISSING_INDEX", "critical", "high", "dbo.mi_critical is missing an index on a", "dbo.mi_critical"},
          {"MSSQL.MISSING_INDEX", "low", "high", "dbo.mi_merge is missing an index on a, b", "dbo.mi_merge"},
          {"MSSQL.MISSING_INDEX", "low", "high", "dbo.mi_fk is missing an index on customer_id", "dbo.mi_fk"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high", "dbo.fk_child_at has an unindexed foreign key on customer_id",
           "dbo.fk_child_at"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high",
           "dbo.fk_child_beyond has an unindexed foreign key on customer_id", "dbo.fk_child_beyond"},
          {"FOREIGN_KEY_NOT_INDEXED", "medium", "high",
           "dbo.fk_child_high_below has an unindexed foreign key on customer_id", "dbo.fk_child_high_below"},
          {"FOREIGN_KEY_NOT_INDEXED", "high", "high", "dbo.fk_child_high has an unindexed foreign key on customer_id",
           "dbo.fk_child_high"},
          {"UNUSED_INDEX", "medium", "high", "IX_unused_at is never read but is maintained on every write",
           "dbo.idx_t.IX_unused_at"},
          {"UNUSED_INDEX", "medium", "high", "IX_unused_beyond is never read but is maintained on every write",
           "dbo.idx_t.IX_unused_beyond"},
          {"UNUSED_INDEX", "high", "high", "IX_unused_busy is never read but is maintained on every write",
           "dbo.idx_t.IX_unused_busy"},
          {"UNUSED_INDEX", "medium", "high", "IX_unused_not_busy is never read but is maintained on every write",
           "dbo.idx_t.IX_unused_not_busy"},
          {"REDUNDANT_INDEX", "medium", "high", "IX_red_narrow is contained in IX_red_wide", "dbo.red_t.IX_red_narrow"},
          {"PG.INVALID_INDEX", "high", "high", "IX_invalid is invalid and cannot be used", "dbo.other_t.IX_invalid"},
          {"MSSQL.DISABLED_INDEX", "medium", "high", "IX_red_disabled_wide is disabled",
           "dbo.red_t.IX_red_disabled_wide"},
          {"MSSQL.DISABLED_INDEX", "medium", "high", "IX_dis]abled is disabled", "dbo.other_t.IX_dis]abled"},
          {"MSSQL.KEY_LOOKUP_HEAVY", "medium", "high",
           "IX_kl_at finds rows but has to fetch their columns separately", "dbo.kl_t.IX_kl_at"},
          {"MSSQL.KEY_LOOKUP_HEAVY", "medium", "high",
           "IX_kl_beyond finds rows but has to fetch their columns separately", "dbo.kl_t.IX_kl_beyond"},
      },
      {"dbo.mi_below", "dbo.mi_covered", "dbo.fk_child_below", "dbo.mi_fk has", "dbo.scan_t", "IX_unused_below",
       "IX_unused_clustered", "IX_red_c ", "IX_red_g ", "IX_red_wide is", "IX_kl_below", "IX_kl_no_seeks",
       "IX_kl_more_seeks", "IX_kl_clustered"},
      {
          R"j("label":"Times wanted","value":"10"},{"label":"Times wanted per hour","value":"0"},{"label":"Estimated improvement","value":"50%"},{"label":"Columns to carry (INCLUDE)","value":"x, y"})j",
          R"j("sql":"CREATE NONCLUSTERED INDEX [IX_mi_merge_a_b] ON [dbo].[mi_merge] ([a], [b]) INCLUDE ([x], [y]);","rollback_sql":"DROP INDEX [IX_mi_merge_a_b] ON [dbo].[mi_merge];")j",
          R"j("label":"Times wanted per hour","value":"1000"},{"label":"Estimated improvement","value":"80%"})j",
          R"j({"label":"Also the foreign key","value":"FK_mi_fk_customer"})j",
          R"j("sql":"DROP INDEX [IX_unused_at] ON [dbo].[idx_t];","rollback_sql":"CREATE NONCLUSTERED INDEX [IX_unused_at] ON [dbo].[idx_t] ([c_at])")j",
          R"j("sql":"REINDEX INDEX CONCURRENTLY \"dbo\".\"IX_invalid\";")j",
          R"j("sql":"ALTER INDEX [IX_dis]]abled] ON [dbo].[other_t] REBUILD;")j",
          R"j("sql":"-- Find which columns are being fetched, then carry them in the index:\n-- CREATE INDEX [IX_kl_at] ON [dbo].[kl_t] ([kl_at]) INCLUDE (<the columns the query selects>)\n--   WITH (DROP_EXISTING = ON);")j",
      });
}

}  // namespace
