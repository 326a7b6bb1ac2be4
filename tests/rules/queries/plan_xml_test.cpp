/*
 * Feeds small XML texts to read_plan_xml and compares the complete PlanFacts with an expected
 * value, so an unexpected extra fact fails a case just as a missing one does. The helpers impact,
 * table and conversions fill in one kind of fact and leave the others at their defaults. Most
 * inputs sit in one table of cases; very deep nesting and a full showplan have tests of their own
 * because their texts are built up in steps.
 */
#include "rules/queries/plan_xml.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace td {

// Readable failure messages for the table below.
void PrintTo(const PlanFacts& f, std::ostream* os) {
  *os << "{impact=" << (f.missing_index_impact ? std::to_string(*f.missing_index_impact) : "none") << " conversions=[";
  // The quotes make an empty expression or a stray blank visible in the message. GoogleTest finds
  // this printer by argument-dependent lookup, which is why it stands in td, the namespace of
  // PlanFacts, and not in the unnamed one.
  for (const std::string& e : f.implicit_conversions) *os << '"' << e << "\" ";
  *os << "] table=" << f.missing_index_table.value_or("none") << " (" << f.missing_index_schema_part << " | "
      << f.missing_index_table_part << ") spills=" << f.spills << "}";
}

namespace {

// Expects an impact and nothing else: no conversions, no table and no spill.
PlanFacts impact(double value) { return PlanFacts{.missing_index_impact = value}; }

// The dot is added even when the schema is empty, so table("", "[Orders]") expects ".[Orders]" as
// the joined name. The parts are stored beside it because "[a.b].[c.d]" cannot be split reliably
// at a dot.
PlanFacts table(std::string schema, std::string name) {
  return PlanFacts{.missing_index_table = schema + "." + name,
                   .missing_index_schema_part = schema,
                   .missing_index_table_part = name};
}

// Order and repeats matter, since the vectors are compared element by element: an expression that
// occurs twice in a plan has to be listed twice here.
PlanFacts conversions(std::vector<std::string> expressions) {
  return PlanFacts{.implicit_conversions = std::move(expressions)};
}

// The name appears only in the failure trace, while the text and the complete expected result
// decide the case.
struct PlanCase {
  const char* name;
  std::string xml;
  PlanFacts expected;
};

// These strings must stay above kPlanCases. Objects in one source file are initialised in the
// order of their definitions, and the table joins these strings while it is being built.
const std::string kGroup45 = R"(<MissingIndexGroup Impact="45.2"/>)";
const std::string kGroup91 = R"(<MissingIndexGroup Impact="91.7"/>)";
const std::string kConvert =
    R"(<PlanAffectingConvert ConvertIssue="Seek Plan" Expression="CONVERT_IMPLICIT(nvarchar(50),[shop].[dbo].[Customers].[Email],0)=[p1]"/>)";
// Has to match the Expression attribute of kConvert byte for byte. That attribute holds no
// character references, so its raw and decoded forms are the same.
const std::string kConvertText = "CONVERT_IMPLICIT(nvarchar(50),[shop].[dbo].[Customers].[Email],0)=[p1]";

// The cases fix these rules: the largest finite impact wins, whereas for tables the last non-empty
// one wins. An attribute that cannot be decoded counts as absent and reading goes on, but
// malformed markup ends the read and keeps the facts found before it. With 45.2 read before a
// wrong end tag and 91.7 after it, the result is 45.2.
const PlanCase kPlanCases[] = {
    {"empty text", "", PlanFacts{}},
    {"largest impact, ascending", "<a>" + kGroup45 + kGroup91 + "</a>", impact(91.7)},
    {"largest impact, descending", "<a>" + kGroup91 + kGroup45 + "</a>", impact(91.7)},
    {"unparsable impact alone", R"(<a><MissingIndexGroup Impact="abc"/></a>)", PlanFacts{}},
    {"unparsable impact beside a good one", R"(<a><MissingIndexGroup Impact="abc"/>)" + kGroup45 + "</a>",
     impact(45.2)},
    {"impact with a leading space", R"(<MissingIndexGroup Impact=" 5"/>)", PlanFacts{}},
    {"impact with trailing letters", R"(<MissingIndexGroup Impact="5x"/>)", PlanFacts{}},
    {"impact nan", R"(<MissingIndexGroup Impact="nan"/>)", PlanFacts{}},
    {"impact infinite", R"(<MissingIndexGroup Impact="inf"/>)", PlanFacts{}},
    {"impact out of range", R"(<MissingIndexGroup Impact="1e999"/>)", PlanFacts{}},
    {"nan does not hide a later value", R"(<a><MissingIndexGroup Impact="NaN"/>)" + kGroup45 + "</a>",
     impact(45.2)},
    {"last non-empty table wins",
     R"(<a><MissingIndex Schema="[dbo]" Table="[Orders]"/><MissingIndex Schema="[dbo]" Table="[Lines]"/></a>)",
     table("[dbo]", "[Lines]")},
    {"empty table does not clear",
     R"(<a><MissingIndex Schema="[dbo]" Table="[Orders]"/><MissingIndex Schema="[x]" Table=""/></a>)",
     table("[dbo]", "[Orders]")},
    {"table without schema", R"(<MissingIndex Table="[Orders]"/>)", table("", "[Orders]")},
    {"dotted names stay whole", R"(<MissingIndex Schema="[a.b]" Table="[c.d]"/>)", table("[a.b]", "[c.d]")},
    {"table independent of the largest group",
     R"(<a><MissingIndexGroup Impact="95"><MissingIndex Schema="[dbo]" Table="[A]"/></MissingIndexGroup>)"
     R"(<MissingIndexGroup Impact="40"><MissingIndex Schema="[dbo]" Table="[B]"/></MissingIndexGroup></a>)",
     PlanFacts{.missing_index_impact = 95.0,
               .missing_index_table = "[dbo].[B]",
               .missing_index_schema_part = "[dbo]",
               .missing_index_table_part = "[B]"}},
    {"namespace prefixes ignored",
     R"(<p:ShowPlanXML xmlns:p="urn:x"><p:MissingIndexGroup Impact="45.2"/><p:SpillToTempDb/></p:ShowPlanXML>)",
     PlanFacts{.missing_index_impact = 45.2, .spills = true}},
    {"convert without expression", R"(<a><PlanAffectingConvert ConvertIssue="Seek Plan"/></a>)", PlanFacts{}},
    {"same expression twice", "<a>" + kConvert + kConvert + "</a>", conversions({kConvertText, kConvertText})},
    {"named entity in expression", R"(<PlanAffectingConvert Expression="[a].[b]&gt;[c]"/>)",
     conversions({"[a].[b]>[c]"})},
    {"hex character reference", R"(<PlanAffectingConvert Expression="[a].[b]&#x3E;[c]"/>)",
     conversions({"[a].[b]>[c]"})},
    {"all predefined references",
     R"(<PlanAffectingConvert Expression="&lt;&amp;&apos;&quot;&#233;&#x20AC;"/>)",
     conversions({"<&'\"\xC3\xA9\xE2\x82\xAC"})},
    {"undefined entity drops only that attribute",
     R"(<a><PlanAffectingConvert Expression="[a]&nbsp;[b]"/><PlanAffectingConvert Expression="[c].[d]"/></a>)",
     conversions({"[c].[d]"})},
    {"unterminated reference drops the attribute",
     R"(<a><PlanAffectingConvert Expression="[a]&amp [b]"/>)" + kGroup45 + "</a>", impact(45.2)},
    {"character reference to NUL is undefined", R"(<PlanAffectingConvert Expression="&#0;"/>)", PlanFacts{}},
    {"invalid UTF-8 drops the attribute, reading goes on",
     "<a><PlanAffectingConvert Expression=\"[a]\xC3(\"/>" + kGroup45 + "</a>", impact(45.2)},
    {"schema undecodable counts as absent", R"(<MissingIndex Schema="&bogus;" Table="[T]"/>)", table("", "[T]")},
    {"byte-order mark", "\xEF\xBB\xBF<a>" + kGroup45 + "</a>", impact(45.2)},
    {"prolog: declaration, comment, doctype, CDATA",
     "<?xml version=\"1.0\" encoding=\"utf-16\"?><!-- <MissingIndexGroup Impact=\"99\"/> -->"
     "<!DOCTYPE a [<!ENTITY e \"99\"> <!-- ] > --> <!ATTLIST a x CDATA \">\">]>"
     "<![CDATA[<MissingIndexGroup Impact=\"98\"/>]]><a>" +
         kGroup45 + "</a>",
     impact(45.2)},
    {"entities declared in the doctype are never expanded",
     R"(<!DOCTYPE a [<!ENTITY e "99">]><a><MissingIndexGroup Impact="&e;"/></a>)", PlanFacts{}},
    {"greater-than inside a quoted attribute", R"(<a x="1>2"><MissingIndexGroup Impact='45.2'/></a>)",
     impact(45.2)},
    {"breaks off after the first group", "<a>" + kGroup45 + "<MissingIndexGroup Impact=\"9", impact(45.2)},
    {"first tag malformed", R"(<a b=c><MissingIndexGroup Impact="45.2"/></a>)", PlanFacts{}},
    {"mismatched end tag stops the read", "<a><b>" + kGroup45 + "</c>" + kGroup91 + "</b></a>", impact(45.2)},
    {"end tag with nothing open", "</a>" + kGroup45, PlanFacts{}},
    {"attributes run together", R"(<a x="1"y="2">)" + kGroup45, PlanFacts{}},
    {"unknown markup declaration", "<!ELEMENT a ANY>" + kGroup45, PlanFacts{}},
    {"unclosed comment", "<a>" + kGroup45 + "<!-- " + kGroup91, impact(45.2)},
    {"spill elements",
     R"(<a><HashSpillDetails/></a>)", PlanFacts{.spills = true}},
    {"sort spill", R"(<SortSpillDetails GrantedMemoryKb="1"/>)", PlanFacts{.spills = true}},
    {"spill attributes are not read", "<SpillToTempDb SpillLevel=\"&bogus;\" x=\"\xC3(\"/>",
     PlanFacts{.spills = true}},
    {"container and longer names not matched",
     R"(<MissingIndexes><MissingIndexGroupX Impact="50"/><XMissingIndex Table="[T]"/><SpillToTempDbs/></MissingIndexes>)",
     PlanFacts{}},
    {"names compared case-sensitively", R"(<missingindexgroup Impact="50"/><MissingIndexGroup impact="50"/>)",
     PlanFacts{}},
    {"attribute name must match whole", R"(<MissingIndexGroup x:Impact="50"/>)", PlanFacts{}},
};

TEST(ReadPlanXml, Cases) {
  for (const PlanCase& c : kPlanCases) {
    // Names the case in a failure message, as the loop goes on to the next case after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_plan_xml(c.xml), c.expected);
  }
}

TEST(ReadPlanXml, DeepNestingUsesNoRecursion) {
  // Deep enough that one call frame per element would exhaust an 8 MiB stack.
  constexpr int kDepth = 200000;
  std::string xml;
  // Leaves 200000 elements open at once. An 8 MiB stack shared among that many frames would allow
  // fewer than 42 bytes for each.
  for (int i = 0; i < kDepth; ++i) xml += "<RelOp>";
  // Placed at the deepest point, so the impact is found only if the reader gets down through all
  // the start tags.
  xml += R"(<MissingIndexGroup Impact="45.2"/>)";
  for (int i = 0; i < kDepth; ++i) xml += "</RelOp>";
  // Comes after the last end tag, so finding it shows that the reader matched all 200000 end tags
  // and went on. An end tag it could not match would have stopped the read before this element.
  xml += "<PlanAffectingConvert Expression=\"[t].[c]\"/>";
  // The parentheses around PlanFacts are needed because the preprocessor would otherwise take the
  // comma inside the braces as a separator between macro arguments.
  EXPECT_EQ(read_plan_xml(xml),
            (PlanFacts{.missing_index_impact = 45.2, .implicit_conversions = {"[t].[c]"}}));
}

// A showplan as SQL Server writes it, default namespace and all.
TEST(ReadPlanXml, RealisticShowplan) {
  // The declaration says utf-16 although the bytes are not, and reading must go on regardless. The
  // text is joined around kConvert so that the expected expression stays tied to the one constant.
  const std::string xml =
      R"(<?xml version="1.0" encoding="utf-16"?>)"
      R"(<ShowPlanXML xmlns="http://schemas.microsoft.com/sqlserver/2004/07/showplan" Version="1.564">)"
      R"(<BatchSequence><Batch><Statements><StmtSimple StatementText="SELECT * FROM dbo.Orders WHERE x &gt; 1">)"
      R"(<QueryPlan><Warnings>)" +
      kConvert +
      R"(<SpillToTempDb SpillLevel="1"/></Warnings>)"
      R"(<MissingIndexes><MissingIndexGroup Impact="87.2518"><MissingIndex Database="[shop]" Schema="[dbo]" Table="[Orders]">)"
      R"(<ColumnGroup Usage="EQUALITY"><Column Name="[customer_id]" ColumnId="2"/></ColumnGroup></MissingIndex>)"
      R"(</MissingIndexGroup></MissingIndexes><RelOp NodeId="0"/></QueryPlan></StmtSimple></Statements></Batch>)"
      R"(</BatchSequence></ShowPlanXML>)";
  // Schema and table keep their brackets as written. The Database attribute, the column groups and
  // the statement text with its reference leave no trace in the facts.
  EXPECT_EQ(read_plan_xml(xml), (PlanFacts{.missing_index_impact = 87.2518,
                                           .implicit_conversions = {kConvertText},
                                           .missing_index_table = "[dbo].[Orders]",
                                           .spills = true,
                                           .missing_index_schema_part = "[dbo]",
                                           .missing_index_table_part = "[Orders]"}));
}

}  // namespace
}  // namespace td
