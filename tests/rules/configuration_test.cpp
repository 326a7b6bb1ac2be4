/*
 * Runs the configuration rules on small hand-built snapshots and checks which findings they
 * append, with what evidence and what fix. The helpers call check_configuration_rules directly and
 * not through finish_findings, so findings appear in the order the rules push them and have no id
 * yet. Each engine has its own rules, and settings are looked up by exact name and compared as
 * text, which is why small differences in spelling decide many cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/analyse.h"
#include "rules/text.h"

namespace td {
namespace {

std::vector<Finding> run(const Snapshot& s) {
  std::vector<Finding> out;
  check_configuration_rules(s, out);
  return out;
}

std::vector<std::string> rule_ids(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.rule_id);
  return out;
}

// One statement is enough to keep PG.NO_QUERY_STATISTICS quiet, so tests of other rules get just
// the findings they ask for. Pass false to bring that rule into play; it also needs at least one
// setting in the snapshot.
Snapshot postgres(std::vector<Setting> settings, bool with_statements = true) {
  Snapshot s{.engine = Engine::postgres, .settings = std::move(settings)};
  if (with_statements) s.statements.push_back(Statement{.id = "1", .text = "SELECT 1"});
  return s;
}

// The version text stays the same whatever major is, so a snapshot may say 2019 and still have
// major 12. The query store rule goes by the number: it fires at 13 and not at 12.
Snapshot sql_server(std::vector<Setting> settings, std::uint32_t major = 15) {
  return Snapshot{.engine = Engine::sql_server,
                  .server = {.version = "Microsoft SQL Server 2019", .major_version = major},
                  .settings = std::move(settings)};
}

TEST(ConfigurationRules, WhichRulesFire) {
  struct Case {
    std::string name;
    Snapshot snapshot;
    std::vector<std::string> expected;
  };
  // Values are not read as numbers: random_page_cost 4 fires while 4.0 does not. When a name is
  // listed twice the first entry decides, so 1.1 followed by 4 is silent. Both push-order cases
  // list their settings in the reverse of the expected order, which shows that the rules and not
  // the snapshot set it. query_store is lenient on case, so Read_Write passes as healthy, but a
  // trailing space or an empty value fires. A snapshot without that setting is silent.
  const Case cases[] = {
      {"empty settings silence PostgreSQL", postgres({}, false), {}},
      {"empty settings silence SQL Server", sql_server({}), {}},
      {"no statements but settings", postgres({{.name = "work_mem", .value = "4096"}}, false),
       {"PG.NO_QUERY_STATISTICS"}},
      {"statements present", postgres({{.name = "work_mem", .value = "4096"}}), {}},
      {"only the first setting of a name counts",
       postgres({{.name = "random_page_cost", .value = "1.1"}, {.name = "random_page_cost", .value = "4"}}), {}},
      {"first of a name counts when it matches",
       postgres({{.name = "random_page_cost", .value = "4"}, {.name = "random_page_cost", .value = "1.1"}}),
       {"PG.RANDOM_PAGE_COST_DEFAULT"}},
      {"4.0 is not 4", postgres({{.name = "random_page_cost", .value = "4.0"}}), {}},
      {"4GB is not 524288", postgres({{.name = "effective_cache_size", .value = "4GB"}}), {}},
      {"names are case-sensitive", postgres({{.name = "Statement_Timeout", .value = "0"}}), {}},
      {"values are not trimmed", postgres({{.name = "statement_timeout", .value = " 0"}}), {}},
      {"all PostgreSQL rules in push order",
       postgres({{.name = "statement_timeout", .value = "0"},
                 {.name = "effective_cache_size", .value = "524288"},
                 {.name = "random_page_cost", .value = "4"}},
                false),
       {"PG.NO_QUERY_STATISTICS", "PG.RANDOM_PAGE_COST_DEFAULT", "PG.EFFECTIVE_CACHE_SIZE_DEFAULT",
        "PG.NO_STATEMENT_TIMEOUT"}},
      {"PostgreSQL rules ignore SQL Server settings", postgres({{.name = "auto_shrink", .value = "true"}}), {}},
      {"SQL Server rules ignore PostgreSQL settings", sql_server({{.name = "random_page_cost", .value = "4"}}), {}},
      {"query_store READ_WRITE", sql_server({{.name = "query_store", .value = "READ_WRITE"}}), {}},
      {"query_store Read_Write", sql_server({{.name = "query_store", .value = "Read_Write"}}), {}},
      {"query_store OFF", sql_server({{.name = "query_store", .value = "OFF"}}), {"MSSQL.QUERY_STORE_OFF"}},
      {"query_store READ_ONLY", sql_server({{.name = "query_store", .value = "READ_ONLY"}}, 13),
       {"MSSQL.QUERY_STORE_OFF"}},
      {"query_store empty", sql_server({{.name = "query_store", .value = ""}}), {"MSSQL.QUERY_STORE_OFF"}},
      {"query_store padded", sql_server({{.name = "query_store", .value = "read_write "}}),
       {"MSSQL.QUERY_STORE_OFF"}},
      {"query_store on version 12", sql_server({{.name = "query_store", .value = "OFF"}}, 12), {}},
      {"healthy SQL Server",
       sql_server({{.name = "auto_update_statistics", .value = "true"},
                   {.name = "auto_shrink", .value = "false"},
                   {.name = "cost threshold for parallelism", .value = "50"}}),
       {}},
      {"FALSE in capitals", sql_server({{.name = "auto_update_statistics", .value = "FALSE"}}), {}},
      {"only cost threshold 5", sql_server({{.name = "cost threshold for parallelism", .value = "5"}}),
       {"MSSQL.COST_THRESHOLD_DEFAULT"}},
      {"all SQL Server rules in push order",
       sql_server({{.name = "cost threshold for parallelism", .value = "5"},
                   {.name = "auto_shrink", .value = "true"},
                   {.name = "auto_update_statistics", .value = "false"},
                   {.name = "query_store", .value = "ERROR"}}),
       {"MSSQL.QUERY_STORE_OFF", "MSSQL.AUTO_UPDATE_STATS_OFF", "MSSQL.AUTO_SHRINK_ON",
        "MSSQL.COST_THRESHOLD_DEFAULT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = run(c.snapshot);
    EXPECT_EQ(rule_ids(findings), c.expected);
    for (const auto& f : findings) {
      EXPECT_EQ(f.category, Category::configuration);
      EXPECT_EQ(f.object, std::nullopt);
      // finish_findings gives out ids once the list is sorted, so a rule has to leave the field
      // empty.
      EXPECT_TRUE(f.id.empty());
    }
  }
}

// The fix takes two forms. When the first shared_preload_libraries value contains
// pg_stat_statements in lower case, creating the extension is all that is left and the fix can be
// applied. Otherwise the library has to be loaded at server start, so the fix is a set of manual
// steps with a restart, marked as high risk and not applicable.
TEST(ConfigurationRules, NoQueryStatisticsFixDependsOnPreloading) {
  struct Case {
    std::string name;
    std::vector<Setting> settings;
    std::string evidence;
    bool preloaded;
  };
  // Evidence tells an empty setting from a missing one: the first gives an empty string, the
  // second (not readable). The last case still needs work_mem, because with no settings at all the
  // rule would not fire.
  const Case cases[] = {
      {"preloaded among others", {{.name = "shared_preload_libraries", .value = "pg_stat_statements,auto_explain"}},
       "pg_stat_statements,auto_explain", true},
      {"capitals do not count", {{.name = "shared_preload_libraries", .value = "PG_STAT_STATEMENTS"}},
       "PG_STAT_STATEMENTS", false},
      {"first setting only",
       {{.name = "shared_preload_libraries", .value = ""},
        {.name = "shared_preload_libraries", .value = "pg_stat_statements"}},
       "", false},
      {"no such setting", {{.name = "work_mem", .value = "4096"}}, "(not readable)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = run(postgres(c.settings, false));
    // Needed before findings[0], which is undefined on an empty vector.
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    EXPECT_EQ(f.rule_id, "PG.NO_QUERY_STATISTICS");
    EXPECT_EQ(f.title, "pg_stat_statements is not available, so there are no per-query timings");
    EXPECT_EQ(f.severity, Severity::high);
    EXPECT_EQ(f.confidence, Confidence::high);
    EXPECT_EQ(f.weight, 1000.0);
    EXPECT_EQ(f.evidence, (std::vector<Evidence>{{"shared_preload_libraries", c.evidence}}));
    ASSERT_TRUE(f.remediation.has_value());
    if (c.preloaded) {
      // IF NOT EXISTS lets the script run without an error when the extension is already there.
      EXPECT_EQ(*f.remediation, (Remediation{.sql = "CREATE EXTENSION IF NOT EXISTS pg_stat_statements;",
                                             .rollback_sql = "DROP EXTENSION pg_stat_statements;",
                                             .risk = Risk::low,
                                             .can_apply = true}));
    } else {
      EXPECT_EQ(*f.remediation,
                (Remediation{.sql = "-- 1. In postgresql.conf:\n"
                                    "--      shared_preload_libraries = 'pg_stat_statements'\n"
                                    "-- 2. Restart PostgreSQL (this one needs a restart, not a reload).\n"
                                    "-- 3. Then, in this database:\n"
                                    "--      CREATE EXTENSION pg_stat_statements;",
                             .risk = Risk::high,
                             .can_apply = false,
                             .caveats = {"Step 2 is a restart. On a managed service (RDS, Cloud SQL, Azure "
                                         "Database) the parameter is set through the provider's parameter group "
                                         "instead of postgresql.conf."}}));
    }
  }
}

TEST(ConfigurationRules, EvidenceCopiedFromTheSnapshot) {
  const auto rpc = run(postgres({{.name = "random_page_cost", .value = "4"}}));
  ASSERT_EQ(rpc.size(), 1u);
  // seq_page_cost is not in this snapshot, so its evidence falls back to 1. The next snapshot
  // lists it, ahead of random_page_cost, and 0.5 is then copied as it stands.
  EXPECT_EQ(rpc[0].evidence, (std::vector<Evidence>{{"random_page_cost", "4"}, {"seq_page_cost", "1"}}));
  ASSERT_TRUE(rpc[0].remediation.has_value());
  // ALTER SYSTEM changes a file that the server reads on reload, so the rollback needs the second
  // statement to take effect.
  EXPECT_EQ(rpc[0].remediation->rollback_sql, "ALTER SYSTEM RESET random_page_cost;\nSELECT pg_reload_conf();");

  const auto rpc2 = run(postgres({{.name = "seq_page_cost", .value = "0.5"}, {.name = "random_page_cost", .value = "4"}}));
  ASSERT_EQ(rpc2.size(), 1u);
  EXPECT_EQ(rpc2[0].evidence[1], (Evidence{"seq_page_cost", "0.5"}));

  // The state is compared without regard to case but reported as given, so off stays off in the
  // evidence. Major 13 goes with a 2019 version text here, which shows that the evidence takes the
  // text and not the number.
  for (const std::string state : {"OFF", "READ_ONLY", "ERROR", "off"}) {
    SCOPED_TRACE(state);
    const auto qs = run(sql_server({{.name = "query_store", .value = state}}, 13));
    ASSERT_EQ(qs.size(), 1u);
    EXPECT_EQ(qs[0].evidence, (std::vector<Evidence>{{"Current state", state},
                                                     {"Server version", "Microsoft SQL Server 2019"}}));
    EXPECT_NE(qs[0].explanation.find("\u2014 \"what changed?\" and \"was this always slow?\" \u2014"),
              std::string::npos);
  }
}

TEST(ConfigurationRules, FixedValuesOfEachRule) {
  struct Expected {
    std::string rule_id;
    Severity severity;
    Confidence confidence;
    double weight;
    Risk risk;
    bool can_apply;
    bool has_rollback;
    std::size_t caveats;
  };
  // Rows must stay in the order the findings arrive: the SQL Server rules in push order, then the
  // PostgreSQL ones. In this table a fix that can be applied has low risk and a rollback, and one
  // that cannot has high risk and none. PG.NO_QUERY_STATISTICS is left out because its fix varies
  // with the settings; the statement that postgres() adds keeps it silent.
  const Expected expected[] = {
      {"MSSQL.QUERY_STORE_OFF", Severity::medium, Confidence::high, 10, Risk::low, true, true, 1},
      {"MSSQL.AUTO_UPDATE_STATS_OFF", Severity::high, Confidence::high, 50, Risk::low, true, true, 1},
      {"MSSQL.AUTO_SHRINK_ON", Severity::high, Confidence::high, 60, Risk::low, true, true, 0},
      {"MSSQL.COST_THRESHOLD_DEFAULT", Severity::low, Confidence::medium, 5, Risk::high, false, false, 1},
      {"PG.RANDOM_PAGE_COST_DEFAULT", Severity::medium, Confidence::medium, 40, Risk::low, true, true, 1},
      {"PG.EFFECTIVE_CACHE_SIZE_DEFAULT", Severity::low, Confidence::medium, 10, Risk::high, false, false, 1},
      {"PG.NO_STATEMENT_TIMEOUT", Severity::low, Confidence::high, 5, Risk::high, false, false, 1},
  };
  auto findings = run(sql_server({{.name = "query_store", .value = "OFF"},
                                  {.name = "auto_update_statistics", .value = "false"},
                                  {.name = "auto_shrink", .value = "true"},
                                  {.name = "cost threshold for parallelism", .value = "5"}}));
  const auto pg = run(postgres({{.name = "random_page_cost", .value = "4"},
                                {.name = "effective_cache_size", .value = "524288"},
                                {.name = "statement_timeout", .value = "0"}}));
  findings.insert(findings.end(), pg.begin(), pg.end());
  // Stops on a mismatch, since a missing or extra finding would shift the later pairs and could
  // run past the end of expected.
  ASSERT_EQ(findings.size(), std::size(expected));
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.rule_id);
    EXPECT_EQ(f.rule_id, e.rule_id);
    EXPECT_EQ(f.severity, e.severity);
    EXPECT_EQ(f.confidence, e.confidence);
    EXPECT_EQ(f.weight, e.weight);
    ASSERT_TRUE(f.remediation.has_value());
    EXPECT_EQ(f.remediation->risk, e.risk);
    EXPECT_EQ(f.remediation->can_apply, e.can_apply);
    EXPECT_EQ(f.remediation->rollback_sql.has_value(), e.has_rollback);
    EXPECT_EQ(f.remediation->caveats.size(), e.caveats);
    // A fix the user must adapt is all comment lines.
    if (!e.can_apply) {
      EXPECT_EQ(f.remediation->sql.substr(0, 3), "-- ");
    }
    EXPECT_NE(f.remediation->sql.back(), '\n');
  }
}

}  // namespace
}  // namespace td
