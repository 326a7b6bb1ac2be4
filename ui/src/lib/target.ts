// Rules of the target pane that need no component: its sub-line, the notes worth showing, the
// names the exports suggest, when a fix may be applied, and what a scan says it changed.
import { engineLabel } from "./constants";
import { profileAddress } from "./profiles";
import type { CollectionNote, ConnectionProfile, IssueRecord, ScanOutcome } from "./types";
import { IMPORTED } from "./types";

// Halves go upwards; the hours are never negative, where Math.round would differ.
const roundHalfUp = (x: number) => Math.floor(x + 0.5);

/** What the snapshot's statistics cover, or null when the server gave no span (or zero). */
export function statsWindowText(hours: number | null | undefined): string | null {
  if (hours === null || hours === undefined || hours === 0) return null;
  if (hours < 1) return "statistics cover under an hour — too short to trust what looks unused";
  if (hours < 48) return `statistics cover ${roundHalfUp(hours)} hours`;
  return `statistics cover ${roundHalfUp(hours / 24)} days`;
}

/** The header's sub-line: the scanned server when the page holds an outcome, else the address. */
export function targetSubline(profile: ConnectionProfile | null, outcome: ScanOutcome | null): string {
  if (outcome) {
    const { engine, server } = outcome.snapshot;
    const stats = statsWindowText(server.stats_window_hours);
    return `${engineLabel(engine)} · ${server.version} ${stats === null ? "" : `· ${stats}`}`;
  }
  return profile ? profileAddress(profile) : "";
}

export function degradedNotes(outcome: ScanOutcome | null): CollectionNote[] {
  return outcome ? outcome.snapshot.notes.filter((n) => n.severity === "degraded") : [];
}

/**
 * A remedy with the profile's own account in place of the collector's placeholders. One pass,
 * so a user name that itself holds a placeholder is not replaced again.
 */
export function personaliseRemedy(remedy: string, username: string | null | undefined): string {
  if (!username) return remedy;
  return remedy.replace(/\[your_login\]|your_role/g, (m) => (m === "your_role" ? username : `[${username}]`));
}

/** The start of every export's suggested file name. */
export function fileStem(profileName: string | null | undefined, database: string | null | undefined): string {
  return (profileName ?? database ?? "scan").replace(/[^A-Za-z0-9_]+/g, "-").toLowerCase();
}

export type ExportKind = "report" | "issues" | "snapshot";

export interface ExportPlan {
  suffix: string;
  filter: { name: string; extensions: string[] };
  cmd: "export_report" | "export_findings_csv" | "export_snapshot";
  notice: (path: string) => string;
}

export const EXPORTS: Record<ExportKind, ExportPlan> = {
  report: {
    suffix: "-tune-desk.md",
    filter: { name: "Markdown", extensions: ["md"] },
    cmd: "export_report",
    notice: (path) => `Report written to ${path}`,
  },
  issues: {
    suffix: "-issues.csv",
    filter: { name: "CSV (Excel)", extensions: ["csv"] },
    cmd: "export_findings_csv",
    notice: (path) => `Issue list written to ${path} — opens in Excel.`,
  },
  snapshot: {
    suffix: "-snapshot.json",
    filter: { name: "Snapshot", extensions: ["json"] },
    cmd: "export_snapshot",
    notice: (path) =>
      `Snapshot written to ${path}. Analyse it on any machine — it needs no database connection.`,
  },
};

/** Why a finding's fix may not be applied to the selection, or null when it may. */
export function applyBlockedReason(profile: ConnectionProfile | null): string | null {
  if (profile === null) return "Select a connection first.";
  if (profile.environment === "production") {
    return `“${profile.name}” is marked as a production connection. Change its environment to staging or development, or run the script yourself.`;
  }
  if (!profile.allow_apply) return `“${profile.name}” does not have “allow this app to apply fixes” switched on.`;
  return null;
}

export function canApply(selectedId: string | null, reason: string | null): boolean {
  return selectedId !== IMPORTED && reason === null;
}

/**
 * The notice after a successful scan: none for the first scan of the run or when the earlier
 * outcome tracked nothing; else what the scan cleared, and what came back, if anything did.
 */
export function scanNotice(previous: ScanOutcome | null, next: ScanOutcome): string {
  if (previous === null || previous.issues.length === 0) return "";
  const clearedBefore = new Set(previous.issues.filter((i) => i.status === "cleared").map((i) => i.id));
  const cleared = next.issues.filter((i: IssueRecord) => i.status === "cleared" && !clearedBefore.has(i.id));
  const cameBack = next.issues.filter((i) => i.came_back === true).length;
  const back = cameBack > 0 ? `, ${cameBack} came back` : "";
  return `Scan complete. ${cleared.length} issue(s) cleared since the last scan${back}.`;
}
