/*
 * Checks server and database settings against known poor values and appends a finding for each
 * match. check_configuration_rules picks the group of checks for the engine, and each check looks
 * up its settings by name, returns early if there is nothing to report, and otherwise builds the
 * finding, adds evidence, attaches a remediation and moves the result into the vector. Setting
 * values are compared as text, in the form the snapshot holds them. The checks share no state and
 * do not read each other's findings, so their order affects only the order of the output.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "rules/analyse.h"
#include "rules/text.h"

namespace td {

namespace {

// Only the first setting of a name counts: a later duplicate never overrides it.
const Setting* find_setting(const Snapshot& snapshot, std::string_view name) {
  // Names must match exactly, including case and spaces. The pointer returned points into the
  // snapshot's own settings, so it is good only while the snapshot lives and that container is
  // unchanged; null means the setting was not collected.
  const auto it = std::ranges::find(snapshot.settings, name, &Setting::name);
  return it == snapshot.settings.end() ? nullptr : &*it;
}

bool setting_is(const Snapshot& snapshot, std::string_view name, std::string_view value) {
  const Setting* s = find_setting(snapshot, name);
  // A setting that was not collected compares as false, so the rules built on this stay silent
  // instead of assuming a default. The comparison is textual: "4" equals "4", but "4.0" does not.
  return s != nullptr && s->value == value;
}

// Fills in the fields that the rules in this file have in common. Evidence and remediation are
// left for the caller to add, and `object` stays empty because these findings concern a server or
// database, not a table. The views are copied into strings, so the arguments need not outlive the
// call.
Finding configuration_finding(std::string_view rule_id, std::string_view title, Severity severity,
                              Confidence confidence, double weight, std::string_view summary,
                              std::string_view explanation) {
  Finding f = new_finding(rule_id, title);
  f.severity = severity;
  f.category = Category::configuration;
  f.confidence = confidence;
  f.summary = std::string(summary);
  f.explanation = std::string(explanation);
  f.weight = weight;
  return f;
}

Remediation fix(std::string_view sql, std::optional<std::string_view> rollback, Risk risk, bool can_apply) {
  Remediation r;
  r.sql = std::string(sql);
  // With nullopt, rollback_sql stays unset, which keeps "there is no rollback" distinct from a
  // rollback that is an empty string. The rules below pass nullopt together with scripts that are
  // entirely commented out, where there is nothing to undo.
  if (rollback) r.rollback_sql = std::string(*rollback);
  r.risk = risk;
  r.can_apply = can_apply;
  return r;
}

void check_no_query_statistics(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // The trigger is the absence of any collected statement, not a setting. A single statement is
  // enough to show that statistics are being read.
  if (!snapshot.statements.empty()) return;
  const Setting* libraries = find_setting(snapshot, "shared_preload_libraries");
  // The setting is a comma-separated list, so the library is searched for inside the value:
  // "auto_explain,pg_stat_statements" counts as preloaded. An unread setting counts as not
  // preloaded, which leads to the fuller instructions.
  const bool preloaded = libraries != nullptr && libraries->value.find("pg_stat_statements") != std::string::npos;

  // The weight of 1000 is the largest in this file; the other checks use values from 5 to 60.
  Finding f = configuration_finding(
      "PG.NO_QUERY_STATISTICS", "pg_stat_statements is not available, so there are no per-query timings",
      Severity::high, Confidence::high, 1000,
      "Without pg_stat_statements this scan can see the shape of the schema and how tables are being accessed, "
      "but not which individual queries are slow \u2014 which is usually the first thing anybody wants to know.",
      "pg_stat_statements accumulates execution counts and timings per normalised statement, so the same query "
      "with different parameters aggregates into one row. It ships with PostgreSQL and is not enabled by "
      "default. Enabling it needs two steps, and the order matters: the library has to be preloaded at startup, "
      "which requires a restart, and the extension then has to be created in the database.");
  // Separates a setting that could not be read from one that was read and is empty, which appears
  // as an empty value.
  add_evidence(f, "shared_preload_libraries", libraries != nullptr ? libraries->value : "(not readable)");
  if (preloaded) {
    // With the library already loaded at startup, only the extension is missing. That is plain SQL
    // with a plain inverse and no restart, so it is offered as low risk and applicable.
    set_remediation(f, fix("CREATE EXTENSION IF NOT EXISTS pg_stat_statements;",
                           "DROP EXTENSION pg_stat_statements;", Risk::low, true));
  } else {
    // Here a configuration file has to be edited and the server restarted, which a SQL statement
    // cannot do, so the steps are comments and can_apply is false.
    Remediation r = fix(
        "-- 1. In postgresql.conf:\n"
        "--      shared_preload_libraries = 'pg_stat_statements'\n"
        "-- 2. Restart PostgreSQL (this one needs a restart, not a reload).\n"
        "-- 3. Then, in this database:\n"
        "--      CREATE EXTENSION pg_stat_statements;",
        std::nullopt, Risk::high, false);
    add_caveat(r,
               "Step 2 is a restart. On a managed service (RDS, Cloud SQL, Azure Database) the parameter is set "
               "through the provider's parameter group instead of postgresql.conf.");
    set_remediation(f, std::move(r));
  }
  findings.push_back(std::move(f));
}

void check_random_page_cost(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Fires only on the exact text "4". A server already tuned to 1.1, or to any other value, is
  // left alone, and so is one whose setting was not collected.
  if (!setting_is(snapshot, "random_page_cost", "4")) return;
  // Read for the evidence only; it does not decide whether the rule fires. The planner weighs the
  // two costs against each other, so the reader needs both numbers.
  const Setting* seq = find_setting(snapshot, "seq_page_cost");

  Finding f = configuration_finding(
      "PG.RANDOM_PAGE_COST_DEFAULT", "random_page_cost is still set for spinning disks", Severity::medium,
      Confidence::medium, 40,
      "random_page_cost is 4, meaning the planner believes a random read costs four times a sequential one. "
      "That is true of a spinning disk and roughly four times too pessimistic for SSD or cloud block storage.",
      "The planner chooses between an index scan and a sequential scan by costing both, and random_page_cost is "
      "the number that makes index scans look expensive \u2014 an index scan is a series of random reads, a "
      "sequential scan is not. On rotational storage the four-to-one ratio was about right, because of seek "
      "time. On SSD there is no seek, and the ratio is closer to one and a bit. Leaving it at 4 systematically "
      "biases the planner towards sequential scans on exactly the tables where an index would have been "
      "better, which can look like a missing index when the index is right there.");
  add_evidence(f, "random_page_cost", "4");
  // Falls back to "1", PostgreSQL's default for seq_page_cost, when the setting was not collected.
  add_evidence(f, "seq_page_cost", seq != nullptr ? seq->value : "1");
  // ALTER SYSTEM only writes the value to a configuration file, and running sessions see it after
  // a reload. Both the change and its rollback therefore end with pg_reload_conf().
  Remediation r = fix(
      "-- For SSD or cloud block storage:\n"
      "ALTER SYSTEM SET random_page_cost = 1.1;\n"
      "SELECT pg_reload_conf();",
      "ALTER SYSTEM RESET random_page_cost;\n"
      "SELECT pg_reload_conf();",
      Risk::low, true);
  add_caveat(r, "Only if the data really is on SSD or network block storage. On rotational disks the existing "
                "value is correct.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

void check_effective_cache_size(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // The value is a count of 8 kB pages: 524288 × 8 kB = 4 GB, the compiled-in default. Someone who
  // set 4 GB on purpose matches as well, since only the value is compared.
  if (!setting_is(snapshot, "effective_cache_size", "524288")) return;

  Finding f = configuration_finding(
      "PG.EFFECTIVE_CACHE_SIZE_DEFAULT", "effective_cache_size is at its default of 4 GB", Severity::low,
      Confidence::medium, 10,
      "This setting tells the planner how much memory is available for caching data across the whole machine, "
      "including the operating system's own cache. It is at the compiled-in default, which is almost certainly "
      "not what this server has.",
      "effective_cache_size reserves nothing and allocates nothing \u2014 it is purely an input to the "
      "planner's cost model, an estimate of how likely a page is to already be in memory. Set too low, the "
      "planner assumes index scans will hit disk and avoids them. The conventional starting point is about "
      "three quarters of the machine's RAM, on the basis that whatever PostgreSQL has not allocated, the "
      "operating system is probably caching.");
  // Written in gigabytes because the raw page count would mean little to a reader.
  add_evidence(f, "effective_cache_size", "4GB (default)");
  // The right number depends on the machine's memory, which this check does not know, so the
  // statement stays commented out. The example follows the three-quarters guideline: 16 GB × 0.75
  // = 12 GB.
  Remediation r = fix(
      "-- Roughly three quarters of the machine's RAM, e.g. for 16 GB:\n"
      "-- ALTER SYSTEM SET effective_cache_size = '12GB';\n"
      "-- SELECT pg_reload_conf();",
      std::nullopt, Risk::high, false);
  add_caveat(r, "Set it from this machine's actual memory; the figure above is an illustration, not a "
                "recommendation.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

void check_statement_timeout(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // For PostgreSQL, 0 switches the timeout off; it does not mean that statements end at once.
  if (!setting_is(snapshot, "statement_timeout", "0")) return;

  Finding f = configuration_finding(
      "PG.NO_STATEMENT_TIMEOUT", "There is no statement timeout", Severity::low, Confidence::high, 5,
      "statement_timeout is 0, so a query can run forever. One accidental cartesian join will hold its locks "
      "and its memory until somebody notices and cancels it by hand.",
      "A timeout is a blast radius control rather than a performance setting. Without one, the worst case for "
      "a badly-written query is unbounded: it keeps its snapshot open, which holds back vacuum, and it keeps "
      "whatever locks it has taken. A generous server-wide timeout costs nothing in normal operation and turns "
      "that unbounded case into a bounded one.");
  add_evidence(f, "statement_timeout", "0 (no limit)");
  // A server-wide limit also cancels legitimate long statements, so the figure is left for a
  // person to choose and the script is not applicable as it stands.
  Remediation r = fix(
      "-- A generous ceiling server-wide, with tighter values set per role\n"
      "-- or per session where they are wanted:\n"
      "-- ALTER SYSTEM SET statement_timeout = '300s';\n"
      "-- SELECT pg_reload_conf();",
      std::nullopt, Risk::high, false);
  add_caveat(r, "Set it high enough that legitimate reporting queries still finish. Batch jobs that genuinely "
                "need longer can raise it for their own session.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

void check_query_store(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Uses find_setting rather than setting_is because the rule needs the value itself for the
  // evidence, and must tell an uncollected setting from one with another value.
  const Setting* state = find_setting(snapshot, "query_store");
  // Case is ignored, so READ_WRITE and read_write both pass. Any other state is reported, and the
  // evidence shows which one it was.
  if (state == nullptr || ascii_iequals(state->value, "read_write")) return;
  // Query Store first appeared in SQL Server 2016, major version 13. On an older server the
  // suggested statement would fail, so nothing is reported there.
  if (snapshot.server.major_version < 13) return;

  Finding f = configuration_finding(
      "MSSQL.QUERY_STORE_OFF", "Query Store is off, so query history is lost on restart", Severity::medium,
      Confidence::high, 10,
      "Without Query Store, the only record of how queries have been performing is the plan cache, which is "
      "held in memory and empties whenever the instance restarts or memory gets tight.",
      R"(Query Store persists per-query runtime statistics and the plans that produced them into the database itself. That turns the two questions people actually ask — "what changed?" and "was this always slow?" — from unanswerable into a query. It also makes plan regressions visible and, if needed, forceable back to the plan that worked. The overhead is small and the setting is per database.)");
  add_evidence(f, "Current state", state->value);
  add_evidence(f, "Server version", snapshot.server.version);
  // Runnable as it stands: ALTER DATABASE CURRENT acts on the connected database, so no database
  // name has to be quoted into the text.
  Remediation r = fix(
      "ALTER DATABASE CURRENT SET QUERY_STORE = ON (OPERATION_MODE = READ_WRITE, MAX_STORAGE_SIZE_MB = 1024, "
      "QUERY_CAPTURE_MODE = AUTO);",
      "ALTER DATABASE CURRENT SET QUERY_STORE = OFF;", Risk::low, true);
  add_caveat(r, "QUERY_CAPTURE_MODE = AUTO skips trivial and infrequent queries, which is what keeps the storage "
                "bounded on a busy instance.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

void check_auto_update_statistics(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // The value must be the lower-case text "false"; a missing setting reports nothing.
  if (!setting_is(snapshot, "auto_update_statistics", "false")) return;

  Finding f = configuration_finding(
      "MSSQL.AUTO_UPDATE_STATS_OFF", "Automatic statistics updates are turned off", Severity::high,
      Confidence::high, 50,
      "AUTO_UPDATE_STATISTICS is off on this database, so statistics only refresh when something refreshes "
      "them explicitly. If no job is doing that, the planner is working from whatever picture it had when the "
      "statistics were last built.",
      "This is occasionally turned off deliberately, by a shop that maintains statistics on its own schedule to "
      "avoid refreshes landing in the middle of the working day. That is a legitimate choice \u2014 but it only "
      "works if the scheduled job actually exists, and this setting is also what gets left behind after "
      "somebody turns it off to debug something.");
  add_evidence(f, "auto_update_statistics", "false");
  // The rollback restores exactly the state that triggered the rule. The statement is applicable,
  // but the caveat below matters because turning updates off can be a deliberate choice.
  Remediation r = fix("ALTER DATABASE CURRENT SET AUTO_UPDATE_STATISTICS ON;",
                      "ALTER DATABASE CURRENT SET AUTO_UPDATE_STATISTICS OFF;", Risk::low, true);
  add_caveat(r, "If a maintenance job already refreshes statistics on a schedule, leave this as it is \u2014 check "
                "that the job exists and is succeeding before changing anything.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

void check_auto_shrink(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Here the harmful state is "true", the reverse of the statistics check above.
  if (!setting_is(snapshot, "auto_shrink", "true")) return;

  Finding f = configuration_finding(
      "MSSQL.AUTO_SHRINK_ON", "Auto-shrink is on", Severity::high, Confidence::high, 60,
      "AUTO_SHRINK repeatedly gives space back to the operating system and then takes it again as the database "
      "grows, fragmenting every index in the process.",
      "Shrinking a data file works by moving pages from the end of the file to gaps nearer the front. That is "
      "about the most effective way there is to fragment every index at once, and because the database then "
      "grows back into the space it just released, the whole cycle repeats \u2014 fragmenting, growing, "
      "fragmenting. The disk space saved is space the database demonstrably needed.");
  add_evidence(f, "auto_shrink", "true");
  // There is no caveat to add, so the remediation is passed straight through without a named
  // local.
  set_remediation(f, fix("ALTER DATABASE CURRENT SET AUTO_SHRINK OFF;", "ALTER DATABASE CURRENT SET AUTO_SHRINK ON;",
                         Risk::low, true));
  findings.push_back(std::move(f));
}

void check_cost_threshold(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // The name contains spaces because it is the option name that sp_configure uses. Only the
  // default of 5 is reported; a value of 6 is taken as a decision somebody made.
  if (!setting_is(snapshot, "cost threshold for parallelism", "5")) return;

  Finding f = configuration_finding(
      "MSSQL.COST_THRESHOLD_DEFAULT", "The parallelism cost threshold is still 5", Severity::low,
      Confidence::medium, 5,
      "Any query the optimiser costs above 5 is considered for a parallel plan. That default was set in 1998 "
      "and it means small queries get parallelised on modern hardware, paying coordination overhead for work a "
      "single thread would finish sooner.",
      "Parallelism helps a genuinely large query and hurts a small one: splitting the work across threads and "
      "gathering the results back has a fixed cost that a short query never earns back. The cost unit itself "
      "is arbitrary and unchanged since it was calibrated against a machine from the late nineties, so the "
      "threshold of 5 now catches queries that are trivial. Most instances are better served somewhere between "
      "25 and 50, but the right figure depends on the workload \u2014 which is why this finding does not carry "
      "a runnable statement.");
  add_evidence(f, "cost threshold for parallelism", "5");
  // RECONFIGURE belongs with the change: sp_configure alone records the new value without putting
  // it into effect. The 50 is the upper end of the range given in the explanation, so the script
  // stays commented out.
  Remediation r = fix(
      "-- Raise it, then watch whether the CXPACKET waits fall:\n"
      "-- EXEC sp_configure 'cost threshold for parallelism', 50;\n"
      "-- RECONFIGURE;",
      std::nullopt, Risk::high, false);
  add_caveat(r, "Change one thing at a time and measure. This is a workload-dependent setting, not a universally "
                "correct number.");
  set_remediation(f, std::move(r));
  findings.push_back(std::move(f));
}

}  // namespace

void check_configuration_rules(const Snapshot& snapshot, std::vector<Finding>& findings) {
  // Without settings the collection could not read them, so nothing here is evidence of anything.
  if (snapshot.settings.empty()) return;
  // Both cases return, so control passes the switch only for a value outside the enum, which is
  // undefined behaviour. A new engine needs a case here.
  switch (snapshot.engine) {
    case Engine::postgres:
      check_no_query_statistics(snapshot, findings);
      check_random_page_cost(snapshot, findings);
      check_effective_cache_size(snapshot, findings);
      check_statement_timeout(snapshot, findings);
      return;
    case Engine::sql_server:
      check_query_store(snapshot, findings);
      check_auto_update_statistics(snapshot, findings);
      check_auto_shrink(snapshot, findings);
      check_cost_threshold(snapshot, findings);
      return;
  }
  std::unreachable();
}

}  // namespace td
