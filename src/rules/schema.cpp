// Schema design rules: large tables without a primary key, and tables carrying more
// non-constraint indexes than their writes should pay for.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/text.h"
#include "rules/analyse.h"
#include "rules/indexing/helpers.h"
#include "rules/indexing/table_lookup.h"
#include "rules/schema.h"
#include "rules/text.h"

namespace td {

// Joins the two parts unquoted, so "sales" and "orders" give "sales.orders". Both rules use the
// result as a label in titles and as the finding's object, not inside the SQL they suggest.
std::string table_name(const TableStat& t) { return t.schema + "." + t.name; }

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Sizes from a damaged snapshot can make the data size overflow; clamp it instead.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  // The builtin returns true on overflow, so r is returned only when it holds the exact
  // difference.
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  // The sign of b alone tells which end was passed: subtracting a negative can only overflow
  // upwards, subtracting a positive only downwards. I64_MAX - (-1) gives I64_MAX, and I64_MIN - 1
  // gives I64_MIN.
  return b < 0 ? I64_MAX : I64_MIN;
}

// Wrapping, as the unused-index rule sums the same counters: the count of never-read
// indexes quoted here must agree with the unused-index findings it points to.
std::int64_t reads_of(const IndexStat& x) {
  std::int64_t sum = 0;
  // The overflow flag is ignored on purpose: the builtin still stores the wrapped sum, whereas a
  // plain signed + would be undefined behaviour on overflow.
  __builtin_add_overflow(x.seeks, x.scans, &sum);
  __builtin_add_overflow(sum, x.lookups, &sum);
  return sum;
}

// The text starts with a space because it is appended straight after the full stop of the summary.
// A new engine needs a case here and in primary_key_sql, since reaching std::unreachable is
// undefined behaviour.
std::string summary_tail(Engine engine) {
  switch (engine) {
    case Engine::postgres:
      return " PostgreSQL also cannot replicate updates or deletes from this table over logical replication "
             "without a replica identity, which a primary key would provide.";
    case Engine::sql_server:
      return " Without a clustered index the table is stored as a heap, which fragments as rows are updated and "
             "cannot be defragmented without adding one.";
  }
  std::unreachable();
}

// Every line returned is an SQL comment with placeholders, so pasting it unedited changes nothing.
// The reader picks one of the two routes and fills in the names.
std::string primary_key_sql(Engine engine) {
  switch (engine) {
    case Engine::postgres:
      return "-- If a column is already unique and not null:\n"
             "-- ALTER TABLE <schema>.<table> ADD PRIMARY KEY (<column>);\n"
             "-- Otherwise add a surrogate key first:\n"
             "-- ALTER TABLE <schema>.<table> ADD COLUMN id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY;";
    case Engine::sql_server:
      return "-- If a column is already unique and not null:\n"
             "-- ALTER TABLE <schema>.<table> ADD CONSTRAINT PK_<table> PRIMARY KEY CLUSTERED (<column>);\n"
             "-- Otherwise add a surrogate key first:\n"
             "-- ALTER TABLE <schema>.<table> ADD Id bigint IDENTITY(1,1) NOT NULL;";
  }
  std::unreachable();
}

// Reports at most one finding per table, in snapshot order, from fields of TableStat alone, which
// is why it takes no lookup.
void check_without_primary_key(const Snapshot& snapshot, std::vector<Finding>& findings) {
  for (const TableStat& t : snapshot.tables) {
    if (t.has_primary_key) continue;
    // The bound is inclusive: 9,999 rows are skipped and 10,000 are reported.
    if (t.row_count < 10'000) continue;

    Finding f = new_finding_owned_title("TABLE_WITHOUT_PRIMARY_KEY", table_name(t) + " has no primary key");
    f.severity = Severity::medium;
    f.category = Category::schema;
    f.confidence = Confidence::high;
    f.object = table_name(t);
    f.summary = "This table holds " + json::format_i64(t.row_count) +
                " rows with no primary key, so there is no guaranteed way to identify one row — and no index for "
                "an update or delete to find it by." +
                summary_tail(snapshot.engine);
    f.explanation =
        R"(A primary key does two jobs at once: it guarantees uniqueness, and it provides the index that every single-row operation uses to find its row. Without it, a statement that means "update this one row" has to be executed as "find the matching rows by reading the table", and nothing prevents the duplicate that makes that ambiguous in the first place.)";
    // The weight is the raw row count, so larger tables weigh more. It starts at 10,000 here,
    // while the index rule below starts at 80.
    f.weight = static_cast<double>(t.row_count);
    add_evidence(f, "Rows", json::format_i64(t.row_count));
    add_evidence(f, "Size", format_bytes(t.total_bytes));
    Remediation r{.sql = primary_key_sql(snapshot.engine), .risk = Risk::high, .can_apply = false};
    add_caveat(r, "Adding a primary key to a large table rewrites it and takes an exclusive lock. Plan it into a "
                  "maintenance window.");
    // r is moved from here, so caveats must be added before this call.
    set_remediation(f, std::move(r));
    findings.push_back(std::move(f));
  }
}

void check_too_many_indexes(const Snapshot& snapshot, const TableLookup& lookup, std::vector<Finding>& findings) {
  for (const TableStat& t : snapshot.tables) {
    // plain holds references to the IndexStat objects rather than copies, so those must stay alive
    // for the whole iteration.
    const auto plain = collect_nonconstraint_indexes(lookup.indexes(t.schema, t.name));
    const auto n = static_cast<std::int64_t>(plain.size());
    // Seven such indexes pass and eight are reported. This also drops tables with none.
    if (n < 8) continue;
    std::int64_t unread = 0;
    for (const IndexStat& x : plain) {
      if (reads_of(x) == 0) ++unread;
    }
    const std::int64_t data = saturating_sub(t.total_bytes, t.index_bytes);
    // The data > 0 test comes first to keep a zero or negative size out of the division; such a
    // table stays at low severity. The ratio must exceed 1.5: with 500 bytes in total, 300 of
    // index leave 200 of data, exactly 1.5 and low, while 301 leave 199, about 1.51 and medium.
    const bool index_heavy =
        data > 0 && static_cast<double>(t.index_bytes) / static_cast<double>(data) > 1.5;
    const std::string index_size = format_bytes(t.index_bytes);
    const std::string data_size = format_bytes(data);

    Finding f = new_finding_owned_title("TOO_MANY_INDEXES",
                                        table_name(t) + " carries " + json::format_i64(n) + " non-constraint indexes");
    f.severity = index_heavy ? Severity::medium : Severity::low;
    f.category = Category::schema;
    f.confidence = Confidence::medium;
    f.object = table_name(t);
    f.summary = "Every insert into this table has to write " + json::format_i64(n) +
                " index entries as well as the row, and its indexes occupy " + index_size + " against " +
                data_size + " of actual data.";
    f.explanation =
        R"(Indexes are read optimisations paid for with write cost, and the bill is per index per write. A table with a long list of them has usually grown one index per query over time, where a smaller number of wider indexes would have served the same queries — an index on (a, b, c) covers lookups on a, on a and b, and on all three.)";
    // Scales with the index count only, so 8 indexes weigh 80; size affects the severity instead.
    f.weight = static_cast<double>(n) * 10.0;
    add_evidence(f, "Non-constraint indexes", json::format_i64(n));
    add_evidence(f, "Index size", index_size);
    add_evidence(f, "Data size", data_size);
    // The line is left out when every counted index has been read, rather than showing a zero.
    if (unread > 0) {
      add_evidence(f, "Of those, never read", json::format_i64(unread) + " (listed separately as unused-index findings)");
    }
    set_remediation(f, Remediation{.sql = "-- Look for indexes with the same leading column: those are the\n"
                                          "-- candidates to merge into one. The redundant-index findings in this\n"
                                          "-- report already list any that are strict prefixes of another.",
                                   .risk = Risk::high,
                                   .can_apply = false});
    findings.push_back(std::move(f));
  }
}

}  // namespace

std::vector<std::reference_wrapper<const IndexStat>> collect_nonconstraint_indexes(
    const std::vector<std::reference_wrapper<const IndexStat>>& indexes) {
  std::vector<std::reference_wrapper<const IndexStat>> out;
  for (const IndexStat& x : indexes) {
    // One flag is enough to exclude an index. Unique and primary key indexes enforce a rule
    // besides serving reads, and a clustered index is the table's own storage, so none of them
    // counts as optional write cost. Input order is kept.
    if (x.is_unique || x.is_primary_key || x.is_clustered) continue;
    out.push_back(x);
  }
  return out;
}

// For callers without a lookup: builds one that lives until the other overload returns.
void check_schema_rules(const Snapshot& snapshot, std::vector<Finding>& findings) {
  const TableLookup lookup(snapshot);
  check_schema_rules(snapshot, lookup, findings);
}

// Findings are appended, so earlier entries stay, and missing keys come before index counts. One
// table can receive both. The lookup should describe the same snapshot, because the index rule
// takes sizes from one and indexes from the other.
void check_schema_rules(const Snapshot& snapshot, const TableLookup& lookup, std::vector<Finding>& findings) {
  check_without_primary_key(snapshot, findings);
  check_too_many_indexes(snapshot, lookup, findings);
}

}  // namespace td
