import { describe, expect, it } from "vitest";
import {
  clearedIssues,
  indexIssues,
  issueCounts,
  nextIssue,
  nothingHereText,
  splitEvidence,
  statusMark,
  visibleFindings,
  type IssueTab,
  type ListView,
} from "../../src/lib/findings";
import type { Category, Finding, IssueRecord, IssueStatus, Severity } from "../../src/lib/types";

function finding(id: string, severity: Severity = "high", category: Category = "indexing"): Finding {
  return {
    id,
    rule_id: "UNUSED_INDEX",
    severity,
    category,
    confidence: "high",
    title: `Finding ${id}`,
    object: null,
    summary: "",
    explanation: "",
    evidence: [],
    remediation: null,
    weight: 1,
  };
}

function issue(id: string, status: IssueStatus, extra: Partial<IssueRecord> = {}): IssueRecord {
  const at = "2025-03-01T09:00:00Z";
  return {
    id,
    rule_id: "UNUSED_INDEX",
    title: `Issue ${id}`,
    object: null,
    severity: "high",
    status,
    first_seen: at,
    last_seen: at,
    status_changed_at: at,
    came_back: false,
    ...extra,
  };
}

describe("splitEvidence", () => {
  const at = (n: number) => "x".repeat(n);
  it.each([
    ["110 characters", at(110), "table"],
    ["111 characters", at(111), "block"],
    ["a short value with a line feed", "1\n2", "block"],
    ["an empty value", "", "table"],
    // Code units, not characters: 55 emoji are 110 units, one more pushes past.
    ["110 UTF-16 code units", "😀".repeat(55), "table"],
    ["112 UTF-16 code units", "😀".repeat(56), "block"],
  ])("%s goes to the %s", (_name, value, where) => {
    const { table, blocks } = splitEvidence([{ label: "v", value }]);
    expect(where === "table" ? table : blocks).toEqual([{ label: "v", value }]);
    expect(where === "table" ? blocks : table).toEqual([]);
  });

  it("puts the table first and keeps evidence order within each group", () => {
    const long1 = { label: "Statement", value: `SELECT ${"c, ".repeat(40)}d FROM t` };
    const short1 = { label: "Executions", value: "120" };
    const long2 = { label: "Plan", value: "Seq Scan\n  Filter" };
    const short2 = { label: "Total time", value: "4.1 s" };
    expect(splitEvidence([long1, short1, long2, short2])).toEqual({
      table: [short1, short2],
      blocks: [long1, long2],
    });
  });
});

describe("statusMark", () => {
  it.each<[string, IssueRecord | null, string | null]>([
    ["no issue", null, null],
    ["an open issue", issue("a", "open"), null],
    ["a fixed issue", issue("a", "fixed"), "Marked fixed"],
    ["an ignored issue", issue("a", "ignored"), "Ignored"],
    ["an issue that came back", issue("a", "open", { came_back: true }), "Came back"],
    ["came back wins over the status label", issue("a", "ignored", { came_back: true }), "Came back"],
  ])("%s", (_name, record, text) => {
    expect(statusMark(record)?.text ?? null).toBe(text);
  });
});

describe("issueCounts", () => {
  it.each<[string, IssueStatus[], Record<string, number>]>([
    ["nothing tracked", [], { total: 0, todo: 0, percent: 0 }],
    ["1 of 8 dealt with rounds the half up", ["fixed", ...Array<IssueStatus>(7).fill("open")], { total: 8, todo: 7, fixed: 1, percent: 13 }],
    ["2 of 3", ["open", "ignored", "cleared"], { todo: 1, ignored: 1, cleared: 1, percent: 67 }],
    ["1 of 3 rounds down", ["open", "open", "fixed"], { percent: 33 }],
    ["all dealt with", ["fixed", "cleared"], { todo: 0, percent: 100 }],
  ])("%s", (_name, statuses, expected) => {
    const counts = issueCounts(statuses.map((s, i) => issue(`i${i}`, s)));
    expect(counts).toMatchObject(expected);
  });
});

describe("clearedIssues", () => {
  it("orders by severity and keeps the list's order within one severity", () => {
    const list = [
      issue("low-1", "cleared", { severity: "low" }),
      issue("crit-open", "open", { severity: "critical" }),
      issue("high-1", "cleared", { severity: "high" }),
      issue("low-2", "cleared", { severity: "low" }),
      issue("crit-1", "cleared", { severity: "critical" }),
      issue("high-2", "cleared", { severity: "high" }),
      issue("info-1", "cleared", { severity: "info" }),
      issue("high-3", "cleared", { severity: "high" }),
    ];
    expect(clearedIssues(list).map((i) => i.id)).toEqual([
      "crit-1",
      "high-1",
      "high-2",
      "high-3",
      "low-1",
      "low-2",
      "info-1",
    ]);
  });
});

describe("visibleFindings", () => {
  const findings = [
    finding("a", "critical", "indexing"),
    finding("b", "high", "schema"),
    finding("c", "high", "indexing"),
    finding("d", "low", "schema"),
    // No issue: counts as to do.
    finding("e", "low", "indexing"),
  ];
  const byId = indexIssues([
    issue("a", "open"),
    issue("b", "fixed"),
    issue("c", "ignored"),
    issue("d", "open"),
    // A later record of the same id is never looked at.
    issue("b", "open"),
  ]);
  const view = (v: Partial<ListView>): ListView => ({ tracks: true, tab: "todo", severity: "all", category: "all", ...v });

  it.each<[string, Partial<ListView>, string[]]>([
    ["to do", {}, ["a", "d", "e"]],
    ["marked fixed", { tab: "fixed" }, ["b"]],
    ["ignored", { tab: "ignored" }, ["c"]],
    ["cleared: no finding of a scan is cleared", { tab: "cleared" }, []],
    ["all", { tab: "all" }, ["a", "b", "c", "d", "e"]],
    ["to do and low", { severity: "low" }, ["d", "e"]],
    ["all and high", { tab: "all", severity: "high" }, ["b", "c"]],
    ["all, schema", { tab: "all", category: "schema" }, ["b", "d"]],
    ["to do, low, schema", { severity: "low", category: "schema" }, ["d"]],
    ["untracked: the tab is no test", { tracks: false, tab: "ignored" }, ["a", "b", "c", "d", "e"]],
    ["untracked, left on cleared", { tracks: false, tab: "cleared", severity: "high" }, ["b", "c"]],
  ])("%s", (_name, v, ids) => {
    expect(visibleFindings(findings, byId, view(v)).map((f) => f.id)).toEqual(ids);
  });
});

describe("nothingHereText", () => {
  it.each<[number, boolean, IssueTab, string]>([
    [0, true, "todo", "Every rule that could run, ran clean."],
    [0, false, "all", "Every rule that could run, ran clean."],
    [3, true, "todo", "Nothing left to do. Scan again to confirm the fixes cleared."],
    [3, false, "todo", "No findings match the current filter."],
    [3, true, "all", "No findings match the current filter."],
    [3, true, "fixed", "No findings match the current filter."],
  ])("%i findings, tracked %s, tab %s", (count, tracks, tab, text) => {
    expect(nothingHereText(count, tracks, tab)).toBe(text);
  });
});

describe("nextIssue", () => {
  const findings = ["a", "b", "c", "d", "e"].map((id) => finding(id));
  const byId = indexIssues([
    issue("a", "open"),
    issue("b", "fixed"),
    issue("c", "open"),
    issue("d", "ignored"),
    issue("e", "fixed"),
  ]);

  it.each<[string, string | null, IssueTab, string | null, IssueTab]>([
    ["from the top", null, "todo", "a", "todo"],
    ["just after the given finding", "a", "todo", "c", "todo"],
    ["wraps round to the top", "c", "todo", "a", "todo"],
    ["from an id not in the list: from the top", "zz", "all", "a", "all"],
    ["from the ignored tab to to do", null, "ignored", "a", "todo"],
    ["from the cleared tab to to do", "d", "cleared", "a", "todo"],
    ["from the marked-fixed tab to to do", "a", "fixed", "c", "todo"],
    ["the all tab stays", "a", "all", "c", "all"],
  ])("%s", (_name, from, tab, id, nextTab) => {
    expect(nextIssue(findings, byId, from, tab)).toEqual({ openFindingId: id, tab: nextTab });
  });

  it("finds the only open finding from itself, and none when nothing is open", () => {
    const one = indexIssues([issue("a", "fixed"), issue("b", "fixed"), issue("c", "open")]);
    expect(nextIssue(findings.slice(0, 3), one, "c", "todo").openFindingId).toBe("c");
    const none = indexIssues(findings.map((f) => issue(f.id, "fixed")));
    // Nothing found leaves the tab alone.
    expect(nextIssue(findings, none, "a", "ignored")).toEqual({ openFindingId: null, tab: "ignored" });
  });

  it("ignores the filters: the list is every finding of the result", () => {
    // visibleFindings with a critical filter would hide these high findings.
    const mixed = [finding("x", "critical"), finding("y", "high"), finding("z", "high")];
    const ids = indexIssues([issue("x", "fixed"), issue("y", "ignored"), issue("z", "open")]);
    expect(nextIssue(mixed, ids, "x", "todo").openFindingId).toBe("z");
  });
});
