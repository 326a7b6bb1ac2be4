// Rules of the findings list and its cards that need no component: which evidence goes to the
// table, the issue counts and tabs, what the list shows, and where "next issue" lands.
import { SEVERITY_ORDER } from "./constants";
import type { Category, Evidence, Finding, IssueRecord, IssueStatus, Severity } from "./types";

export type IssueTab = "todo" | "fixed" | "cleared" | "ignored" | "all";
export type SeverityFilter = Severity | "all";
export type CategoryFilter = Category | "all";

export const STATUS_LABELS: Record<IssueStatus, string> = {
  open: "To do",
  fixed: "Marked fixed",
  cleared: "Cleared",
  ignored: "Ignored",
};

/** Longer values than this (in UTF-16 code units, as the page counts) get a block of their own. */
export const SHORT_EVIDENCE_MAX = 110;

export function isLongEvidence(value: string): boolean {
  return value.length > SHORT_EVIDENCE_MAX || value.includes("\n");
}

/** Short items for the table and long ones for blocks, each in evidence order. */
export function splitEvidence(evidence: readonly Evidence[]): { table: Evidence[]; blocks: Evidence[] } {
  const table: Evidence[] = [];
  const blocks: Evidence[] = [];
  for (const item of evidence) (isLongEvidence(item.value) ? blocks : table).push(item);
  return { table, blocks };
}

/** The one mark of a card's header: a come-back wins over the status, an open issue has none. */
export function statusMark(
  issue: IssueRecord | null,
): { kind: "came_back" | "fixed" | "cleared" | "ignored"; text: string } | null {
  if (issue === null) return null;
  if (issue.came_back === true) return { kind: "came_back", text: "Came back" };
  if (issue.status === "open") return null;
  return { kind: issue.status, text: STATUS_LABELS[issue.status] };
}

/** Lookups take the first record of an id, as the core's own do. */
export function indexIssues(issues: readonly IssueRecord[]): Map<string, IssueRecord> {
  const byId = new Map<string, IssueRecord>();
  for (const issue of issues) if (!byId.has(issue.id)) byId.set(issue.id, issue);
  return byId;
}

export function tracksIssues(imported: boolean, issues: readonly IssueRecord[]): boolean {
  return !imported && issues.length > 0;
}

export function statusOf(byId: ReadonlyMap<string, IssueRecord>, findingId: string): IssueStatus {
  return byId.get(findingId)?.status ?? "open";
}

export interface IssueCounts {
  total: number;
  todo: number;
  fixed: number;
  cleared: number;
  ignored: number;
  percent: number;
}

export function issueCounts(issues: readonly IssueRecord[]): IssueCounts {
  const counts = { total: issues.length, todo: 0, fixed: 0, cleared: 0, ignored: 0, percent: 0 };
  for (const issue of issues) {
    if (issue.status === "open") counts.todo += 1;
    else counts[issue.status] += 1;
  }
  // Whole numbers throughout, so a half (1 of 8 is 12.5) always rounds up.
  const dealt = counts.total - counts.todo;
  if (counts.total > 0) counts.percent = Math.floor((200 * dealt + counts.total) / (2 * counts.total));
  return counts;
}

function severityRank(severity: string): number {
  const rank = SEVERITY_ORDER.indexOf(severity as Severity);
  return rank < 0 ? SEVERITY_ORDER.length : rank;
}

/** Cleared issues, most severe first; equal severities keep the list's order (the sort is stable). */
export function clearedIssues(issues: readonly IssueRecord[]): IssueRecord[] {
  return issues
    .filter((i) => i.status === "cleared")
    .sort((a, b) => severityRank(String(a.severity)) - severityRank(String(b.severity)));
}

export interface ListView {
  tracks: boolean;
  tab: IssueTab;
  severity: SeverityFilter;
  category: CategoryFilter;
}

function passesTab(status: IssueStatus, tracks: boolean, tab: IssueTab): boolean {
  if (!tracks || tab === "all") return true;
  return tab === "todo" ? status === "open" : status === tab;
}

export function visibleFindings(
  findings: readonly Finding[],
  byId: ReadonlyMap<string, IssueRecord>,
  view: ListView,
): Finding[] {
  return findings.filter(
    (f) =>
      passesTab(statusOf(byId, f.id), view.tracks, view.tab) &&
      (view.severity === "all" || f.severity === view.severity) &&
      (view.category === "all" || f.category === view.category),
  );
}

/** The list area when nothing is to be shown: the texts under "Nothing here". */
export function nothingHereText(findingCount: number, tracks: boolean, tab: IssueTab): string {
  if (findingCount === 0) return "Every rule that could run, ran clean.";
  if (tracks && tab === "todo") return "Nothing left to do. Scan again to confirm the fixes cleared.";
  return "No findings match the current filter.";
}

/** What the progress head says in place of "Start with the next issue" once nothing is to do. */
export function doneText(counts: IssueCounts): string {
  return counts.fixed > 0 ? "Nothing left to do — scan again to confirm the fixes." : "Nothing left to do.";
}

/**
 * The next finding still to do after `fromId` (from the top when it is null or not in the list),
 * wrapping round, over every finding whatever the filters; and the tab that shows it.
 */
export function nextIssue(
  findings: readonly Finding[],
  byId: ReadonlyMap<string, IssueRecord>,
  fromId: string | null,
  tab: IssueTab,
): { openFindingId: string | null; tab: IssueTab } {
  const from = fromId === null ? -1 : findings.findIndex((f) => f.id === fromId);
  const isOpen = (f: Finding) => statusOf(byId, f.id) === "open";
  const found = findings.slice(from + 1).find(isOpen) ?? findings.find(isOpen);
  if (found === undefined) return { openFindingId: null, tab };
  return { openFindingId: found.id, tab: tab === "todo" || tab === "all" ? tab : "todo" };
}

/** A chip's label: the severity word with its first letter capitalised, then its count. */
export function severityChip(severity: Severity, count: number): string {
  return `${severity.charAt(0).toUpperCase()}${severity.slice(1)} ${count}`;
}
