/*
 * Builds a snapshot purely from the engine and the table count, with no clock or random source, so
 * equal arguments give equal contents and runs can be compared. One loop adds each table together
 * with its indexes, foreign key and suggestion, using remainders of the table number to vary them;
 * a second loop adds statements that refer to those tables by name. The count must be at least 1,
 * because the statement loop divides by it.
 */
#include "generated_snapshot.h"

#include <cstdint>
#include <string>

namespace td::bench {

Snapshot generated_snapshot(Engine engine, std::int64_t tables) {
  Snapshot s;
  s.engine = engine;
  s.server = {.version = "generated", .major_version = 15, .stats_window_hours = 400.0};
  s.settings = {{.name = "work_mem", .value = "4096"}, {.name = "random_page_cost", .value = "4"}};
  s.tables.reserve(static_cast<std::size_t>(tables));
  s.indexes.reserve(static_cast<std::size_t>(tables) * 2);
  for (std::int64_t i = 0; i < tables; ++i) {
    const std::string name = "table_" + std::to_string(i);
    // Tables 0, 10, 20 and so on are large: 800,000 dead rows against 2,000,000 live is 40%, and
    // full scans outnumber index lookups. The others stay quiet; table_7 has 5,007 rows and 10
    // dead.
    const bool large = i % 10 == 0;
    s.tables.push_back(
        {.schema = "app",
         .name = name,
         .row_count = large ? 2000000 : 5000 + i,
         .total_bytes = 64 * 1048576,
         .index_bytes = 16 * 1048576,
         .has_primary_key = i % 50 != 0,
         .columns = {{.name = "id", .data_type = "bigint"}, {.name = "parent_id", .data_type = "bigint"}},
         .full_scans = large ? 500 : 3,
         .index_lookups = large ? 100 : 9000,
         .dead_rows = large ? 800000 : 10,
         .last_analyze = UtcTime{1767225600, 0},
         .rows_modified_since_stats = large ? 900000 : 10});
    s.indexes.push_back({.schema = "app",
                         .table = name,
                         .name = name + "_pkey",
                         .columns = {"id"},
                         .definition = "CREATE UNIQUE INDEX " + name + "_pkey ON app." + name + " (id)",
                         .is_unique = true,
                         .is_primary_key = true,
                         .is_clustered = engine == Engine::sql_server,
                         .size_bytes = 8 * 1048576,
                         .seeks = 100000,
                         .updates = 5000});
    // The two remainders combine into a pattern repeating every 21 tables: table_3 gets no seeks
    // and no lookups, table_7 gets 400 seeks and 200,000 lookups, table_21 no seeks but 200,000
    // lookups.
    s.indexes.push_back({.schema = "app",
                         .table = name,
                         .name = name + "_created_idx",
                         .columns = {"created_at"},
                         .definition = "CREATE INDEX " + name + "_created_idx ON app." + name + " (created_at)",
                         .size_bytes = 8 * 1048576,
                         .seeks = i % 3 == 0 ? 0 : 400,
                         .lookups = i % 7 == 0 ? 200000 : 0,
                         .updates = 5000});
    // Odd tables point to the even one before them, so the target already exists and no chains
    // form: table_3 refers to table_2. Neither index above covers parent_id.
    if (i % 2 == 1) {
      s.foreign_keys.push_back({.name = name + "_parent_fkey",
                                .schema = "app",
                                .table = name,
                                .columns = {"parent_id"},
                                .referenced_schema = "app",
                                .referenced_table = "table_" + std::to_string(i - 1)});
    }
    if (engine == Engine::sql_server && i % 20 == 0) {
      s.missing_index_hints.push_back({.schema = "app",
                                       .table = name,
                                       .equality_columns = {"parent_id"},
                                       .included_columns = {"created_at"},
                                       .user_seeks = 5000,
                                       .avg_total_user_cost = 4.0,
                                       .avg_user_impact = 70.0});
    }
  }
  for (int k = 0; k < 50; ++k) {
    // The multiplier scatters the statements: with 1,000 tables, k = 1 picks table_919 and k = 2
    // table_838. The remainder keeps every name within the generated tables.
    const std::string table = "table_" + std::to_string((static_cast<std::int64_t>(k) * 7919) % tables);
    s.statements.push_back({.id = std::to_string(k),
                            .text = "SELECT * FROM app." + table + " WHERE year(created_at) = $1 AND name LIKE '%x'",
                            .calls = 1000 + k,
                            .total_time_ms = 100000.0 - k * 1000.0,
                            .mean_time_ms = 10.0,
                            .max_time_ms = 900.0,
                            .rows_returned = 100,
                            .logical_reads = 200000,
                            .temp_bytes = 4 * 1048576});
  }
  // blocked_by must match the first session's id for the two to form a blocking pair.
  s.sessions = {{.session_id = "1", .state = "idle in transaction", .duration_seconds = 900.0},
                {.session_id = "2", .state = "active", .duration_seconds = 60.0, .blocked_by = "1"}};
  return s;
}

}  // namespace td::bench
