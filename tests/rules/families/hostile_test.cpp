// Records no server would send: the rules must still finish without undefined behaviour.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "families_support.h"
#include "rules/analyse.h"

namespace td {
namespace {

using testing::expect_comment_lines;
using testing::NOW;

constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
constexpr double INF = std::numeric_limits<double>::infinity();

// Builds one snapshot in which each awkward name meets each extreme number. A name is used for the
// schema, the table, the index, the session and its blocker alike, so it reaches every place where
// a rule prints or quotes it.
Snapshot hostile(Engine engine) {
  // 102400 characters without a single space, so only the length limit can shorten it; collapsing
  // whitespace does nothing here.
  const std::string huge(100 * 1024, 'q');
  // The 5000 closing brackets double in length when quoted for SQL Server, the two quotes do so
  // for PostgreSQL, and the last entry is not valid UTF-8.
  const std::vector<std::string> names{"", "line\nfeed", "cr\rlf\r\n", std::string(5000, ']'), "\"\"", "\xff\xfe"};
  Snapshot s{.engine = engine};
  for (const std::string& name : names) {
    // ~n gives index_bytes the opposite extreme, MAX for MIN and the reverse, without the signed
    // overflow that -MIN would cause. 10000 is the row count at which the bloat and statistics
    // rules begin to apply.
    for (const std::int64_t n : {MAX, MIN, std::int64_t{-1}, std::int64_t{0}, std::int64_t{10000}}) {
      s.tables.push_back({.schema = name, .name = name, .row_count = n, .total_bytes = n, .index_bytes = ~n,
                          .dead_rows = n, .last_vacuum = UtcTime{.seconds = MIN, .nanos = 999'999'999},
                          .stats_updated = UtcTime{.seconds = MAX, .nanos = 4'000'000'000u},
                          .rows_modified_since_stats = MAX});
      s.tables.push_back({.schema = name, .name = name, .row_count = MAX, .total_bytes = MIN, .index_bytes = MAX,
                          .dead_rows = MAX, .last_vacuum = UtcTime{.seconds = MAX},
                          .stats_updated = UtcTime{.seconds = MIN}, .rows_modified_since_stats = n});
    }
    for (int i = 0; i < 9; ++i) {
      // Adding up the three counters of this index would overflow a signed 64-bit integer.
      s.indexes.push_back({.schema = name, .table = name, .name = name, .seeks = MAX, .scans = MAX, .lookups = MAX});
      s.indexes.push_back({.schema = name, .table = name, .name = name, .seeks = MIN, .scans = -1, .lookups = MIN});
    }
    s.sessions.push_back({.session_id = name, .state = "idle in transaction", .duration_seconds = INF,
                          .query = huge, .blocked_by = name});
    s.sessions.push_back({.session_id = name, .state = "idle in transaction", .duration_seconds = -INF,
                          .query = name, .blocked_by = name});
    s.sessions.push_back({.session_id = name, .state = "idle in transaction", .duration_seconds = std::nan(""),
                          .blocked_by = name});
    s.sessions.push_back({.session_id = name, .state = "idle in transaction",
                          .duration_seconds = std::numeric_limits<double>::max(), .query = huge + name,
                          .blocked_by = name});
    // Two of these already exceed the range of double when summed and become infinite, while the
    // -INF entries pull the total the other way.
    s.waits.push_back({.wait_type = "LCK_M_" + name, .wait_time_ms = std::numeric_limits<double>::max()});
    s.waits.push_back({.wait_type = name, .wait_time_ms = -INF});
  }
  s.settings.push_back({.name = "autovacuum", .value = "off"});
  return s;
}

TEST(HostileRecords, AllFamiliesFinishAndKeepCommentsIntact) {
  for (const Engine engine : {Engine::postgres, Engine::sql_server}) {
    SCOPED_TRACE(static_cast<int>(engine));
    const Snapshot s = hostile(engine);
    // The first and last seconds a UtcTime can hold serve as clocks too, so ages come out hugely
    // positive as well as hugely negative.
    for (const UtcTime now : {NOW, UtcTime{.seconds = MAX, .nanos = 999'999'999}, UtcTime{.seconds = MIN}}) {
      std::vector<Finding> findings;
      check_maintenance_rules(s, 0, now, findings);
      check_schema_rules(s, findings);
      check_concurrency_rules(s, findings);
      // Without this check, a run that reported nothing would pass the loop below having tested
      // nothing.
      EXPECT_FALSE(findings.empty());
      for (const Finding& f : findings) {
        ASSERT_TRUE(f.remediation.has_value()) << f.rule_id;
        // Findings that can be applied carry SQL meant to be executed, so the comment check does
        // not suit them.
        if (f.remediation->can_apply) continue;
        // The autovacuum advice ends with one live line, SELECT pg_reload_conf();, which is what
        // the 1 stands for.
        expect_comment_lines(f.remediation->sql, f.rule_id == "PG.AUTOVACUUM_OFF" ? 1 : 0);
        for (const Evidence& e : f.evidence) {
          if (e.label == "Blocked statement" || e.label == "Last statement") {
            // The limit is 200 characters but size() counts bytes, and the ellipsis alone takes
            // three.
            EXPECT_LE(e.value.size(), 200u * 3);
          }
        }
      }
    }
  }
}

TEST(HostileRecords, ExtremeTimesGiveWholeDayCounts) {
  // The widest span a record can hold still yields a day count rather than an overflow.
  std::vector<Finding> findings;
  // 5000 changed rows of 10000 is enough drift for the statistics finding, whose evidence carries
  // the age. The span from MIN to MAX does not fit a signed 64-bit integer, so a plain subtraction
  // of the seconds would overflow.
  check_maintenance_rules(
      Snapshot{.engine = Engine::sql_server,
               .tables = {{.schema = "s", .name = "t", .row_count = 10000,
                           .stats_updated = UtcTime{.seconds = MIN}, .rows_modified_since_stats = 5000}}},
      0, UtcTime{.seconds = MAX, .nanos = 999'999'999}, findings);
  ASSERT_EQ(findings.size(), 1u);
  // (2^64 - 1) seconds and a fraction, in whole days.
  EXPECT_EQ(testing::evidence_of(findings[0], "Statistics last refreshed"), "213503982334601 days ago");
}

}  // namespace
}  // namespace td
