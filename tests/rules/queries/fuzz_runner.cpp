// fuzz_plan_xml: the plan reader's fuzz target under our own driver (support/fuzz_driver.h).
// For a long run: fuzz_plan_xml --seconds 60 tests/fixtures/rules/queries/plan_corpus

#include <string_view>

#include "support/fuzz_driver.h"

namespace {

// Fragments that steer mutations towards the reader's interesting paths.
constexpr std::string_view kTokens[] = {
    "<", ">", "/>", "</", "=", "\"", "'", "&", ";", "&gt;", "&#x3E;", "&#0;", "&#xD800;", "&bogus;",
    "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE a [", "]>", ":", "p:", "\xEF\xBB\xBF",
    "\xC3", "\xF4\x90\x80\x80", "MissingIndexGroup", "MissingIndex", "PlanAffectingConvert",
    "SpillToTempDb", "Impact=\"", "Table=\"", "Schema=\"", "Expression=\"", "nan", "1e999", "-0", " ",
};

}  // namespace

int main(int argc, char** argv) {
  return td::testing::run_fuzz_driver(argc, argv, {.name = "fuzz_plan_xml", .tokens = kTokens});
}
