/*
 * Runs the indexing rules over one snapshot, building a single TableLookup for the checks that
 * take one. The rule specific to the engine goes first, because check_unindexed_foreign_keys reads
 * the findings already in the list and skips a key whose index they propose.
 */
#include "rules/analyse.h"
#include "rules/indexing/index_usage.h"
#include "rules/indexing/missing_indexes.h"
#include "rules/indexing/table_lookup.h"

namespace td {

void check_indexing_rules(const Snapshot& snapshot, StatsWindow window, std::vector<Finding>& findings) {
  const TableLookup lookup(snapshot);
  check_indexing_rules(snapshot, window, lookup, findings);
}

void check_indexing_rules(const Snapshot& snapshot, StatsWindow window, const TableLookup& lookup,
                          std::vector<Finding>& findings) {
  switch (snapshot.engine) {
    case Engine::postgres:
      check_table_scanned_repeatedly(snapshot, findings);
      break;
    case Engine::sql_server:
      if (!snapshot.missing_index_hints.empty()) check_missing_index_hints(snapshot, lookup, findings);
      break;
  }
  check_unindexed_foreign_keys(snapshot, lookup, findings);
  check_index_usage_rules(snapshot, window, lookup, findings);
}

}  // namespace td
