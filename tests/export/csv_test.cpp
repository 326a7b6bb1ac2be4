/*
 * Compares a full CSV export with a stored file, and pins the header line and the quoting of
 * single cells.
 */
#include "export/csv.h"

#include <gtest/gtest.h>

#include "support/export_scan.h"

namespace td {
namespace {

using ::td::testing::expect_golden;
using ::td::testing::golden_issues;
using ::td::testing::golden_result;

TEST(RenderFindingsCsv, FullScan) { expect_golden(render_findings_csv(golden_result(), golden_issues()), "full.csv"); }

TEST(RenderFindingsCsv, NothingToListIsTheHeaderOnly) {
  // The UTF-8 byte order mark comes first, and even the last line ends in CR LF.
  EXPECT_EQ(render_findings_csv({}, {}),
            "\xEF\xBB\xBF#,Status,Severity,Category,Title,Object,Summary,Suggested fix,Undo,Rule,Confidence,Id\r\n");
}

TEST(QuoteCsvCell, QuotesDoublesAndDisarmsFormulas) {
  struct Case {
    std::string_view cell;
    std::string_view quoted;
  };
  // Cells are quoted even when empty, and inner quotes are doubled. An apostrophe goes in front
  // when the cell itself starts with =, +, @, tab or CR; a leading space, quote or minus gets
  // none.
  const Case cases[] = {
      {"", "\"\""},
      {"plain, with comma\r\nand lines", "\"plain, with comma\r\nand lines\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=1+1", "\"'=1+1\""},
      {"+1", "\"'+1\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"\"=x", "\"\"\"=x\""},
      {"-- a comment", "\"-- a comment\""},
      {"-5", "\"-5\""},
      {" =x", "\" =x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cell));
    EXPECT_EQ(quote_csv_cell(c.cell), c.quoted);
  }
}

}  // namespace
}  // namespace td
