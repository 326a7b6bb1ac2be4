#pragma once
// The indexing rules about indexes that do not exist yet.

#include <vector>

#include "rules/finding.h"
#include "snapshot/records.h"

namespace td {

class TableLookup;

// PG.TABLE_SCANNED_REPEATEDLY over the snapshot's tables.
void check_table_scanned_repeatedly(const Snapshot& snapshot, std::vector<Finding>& findings);

// MSSQL.MISSING_INDEX: the server's suggestions, merged per table into candidate indexes.
void check_missing_index_hints(const Snapshot& snapshot, std::vector<Finding>& findings);
void check_missing_index_hints(const Snapshot& snapshot, const TableLookup& lookup, std::vector<Finding>& findings);

// FOREIGN_KEY_NOT_INDEXED; skips keys whose index an earlier finding already proposes.
void check_unindexed_foreign_keys(const Snapshot& snapshot, std::vector<Finding>& findings);
void check_unindexed_foreign_keys(const Snapshot& snapshot, const TableLookup& lookup,
                                  std::vector<Finding>& findings);

}  // namespace td
