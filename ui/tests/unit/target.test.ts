import { describe, expect, it } from "vitest";
import { newProfile } from "../../src/lib/profiles";
import {
  applyBlockedReason,
  canApply,
  degradedNotes,
  fileStem,
  personaliseRemedy,
  scanNotice,
  statsWindowText,
  targetSubline,
} from "../../src/lib/target";
import type { CollectionNote, IssueRecord, IssueStatus, ScanOutcome } from "../../src/lib/types";

function outcomeWith(issues: [string, IssueStatus, boolean?][], extra: Partial<ScanOutcome["snapshot"]> = {}) {
  return {
    snapshot: {
      engine: "postgres",
      server: { version: "15.4" },
      database: "orders",
      notes: [],
      ...extra,
    },
    result: { findings: [], summary: {} },
    issues: issues.map(([id, status, came_back]) => ({ id, status, came_back: came_back ?? false }) as IssueRecord),
  } as unknown as ScanOutcome;
}

describe("fileStem", () => {
  it.each<[string | null, string | null, string]>([
    ["Orders — staging", null, "orders-staging"],
    ["Billing (EU)!", null, "billing-eu-"],
    ["Café", null, "caf-"],
    ["db_01 Main", null, "db_01-main"],
    // An opened snapshot is named after its database; with neither, "scan".
    [null, "Analytics", "analytics"],
    [null, null, "scan"],
  ])("%s / %s → %s", (name, database, stem) => {
    expect(fileStem(name, database)).toBe(stem);
  });
});

describe("statsWindowText", () => {
  it.each<[number | null | undefined, string | null]>([
    [0.5, "statistics cover under an hour — too short to trust what looks unused"],
    [1, "statistics cover 1 hours"],
    [47.6, "statistics cover 48 hours"],
    [47.4, "statistics cover 47 hours"],
    [48, "statistics cover 2 days"],
    [60, "statistics cover 3 days"],
    [59.9, "statistics cover 2 days"],
    [0, null],
    [null, null],
    [undefined, null],
  ])("%s hours → %s", (hours, text) => {
    expect(statsWindowText(hours)).toBe(text);
  });

  it("joins the sub-line only when the span is given", () => {
    const profile = { ...newProfile(), host: "db", database: "orders" };
    expect(targetSubline(profile, outcomeWith([], { server: { version: "15.4", stats_window_hours: 60 } }))).toBe(
      "PostgreSQL · 15.4 · statistics cover 3 days",
    );
    expect(targetSubline(profile, outcomeWith([], { server: { version: "15.4", stats_window_hours: 0 } }))).toBe(
      "PostgreSQL · 15.4 ",
    );
    expect(targetSubline(profile, null)).toBe("PostgreSQL · db:5432/orders");
  });
});

describe("scanNotice", () => {
  it.each<[string, ScanOutcome | null, ScanOutcome, string]>([
    ["first scan of the run", null, outcomeWith([["a", "open"]]), ""],
    ["earlier outcome tracked nothing", outcomeWith([]), outcomeWith([["a", "cleared"]]), ""],
    [
      "unchanged second scan",
      outcomeWith([["a", "open"], ["b", "cleared"]]),
      outcomeWith([["a", "open"], ["b", "cleared"]]),
      "Scan complete. 0 issue(s) cleared since the last scan.",
    ],
    [
      "newly cleared, counting ids new to the list",
      outcomeWith([["a", "open"], ["b", "fixed"]]),
      outcomeWith([["a", "cleared"], ["b", "cleared"], ["c", "cleared"]]),
      "Scan complete. 3 issue(s) cleared since the last scan.",
    ],
    [
      "came back, again when the flag is kept",
      outcomeWith([["a", "open", true]]),
      outcomeWith([["a", "open", true], ["b", "open", true]]),
      "Scan complete. 0 issue(s) cleared since the last scan, 2 came back.",
    ],
  ])("%s", (_, previous, next, text) => {
    expect(scanNotice(previous, next)).toBe(text);
  });
});

describe("remedies", () => {
  it.each<[string, string | null, string]>([
    ["GRANT VIEW SERVER STATE TO [your_login];", "app_reader", "GRANT VIEW SERVER STATE TO [app_reader];"],
    ["GRANT pg_monitor TO your_role;", "reporter", "GRANT pg_monitor TO reporter;"],
    ["GRANT a TO your_role; GRANT b TO your_role;", "r", "GRANT a TO r; GRANT b TO r;"],
    // No user name (the opened snapshot too): shown as collected.
    ["GRANT pg_monitor TO your_role;", "", "GRANT pg_monitor TO your_role;"],
    ["GRANT pg_monitor TO your_role;", null, "GRANT pg_monitor TO your_role;"],
    // The user name goes in as typed, never read as a replacement pattern or replaced again.
    ["GRANT pg_monitor TO your_role;", "a$&b", "GRANT pg_monitor TO a$&b;"],
    ["GRANT x TO [your_login];", "your_role", "GRANT x TO [your_role];"],
  ])("%s for %s", (remedy, user, shown) => {
    expect(personaliseRemedy(remedy, user)).toBe(shown);
  });

  it("keeps only the degraded notes, in order", () => {
    const notes: CollectionNote[] = [
      { severity: "degraded", subject: "A", detail: "" },
      { severity: "info", subject: "B", detail: "" },
      { severity: "degraded", subject: "C", detail: "", remedy: "x" },
    ];
    expect(degradedNotes(outcomeWith([], { notes })).map((n) => n.subject)).toEqual(["A", "C"]);
    expect(degradedNotes(null)).toEqual([]);
  });
});

describe("applying fixes", () => {
  const base = { ...newProfile(), name: "Orders", environment: "staging" as const, allow_apply: true };
  it.each([
    [null, "Select a connection first."],
    [
      { ...base, environment: "production" as const },
      "“Orders” is marked as a production connection. Change its environment to staging or development, or run the script yourself.",
    ],
    [{ ...base, allow_apply: false }, "“Orders” does not have “allow this app to apply fixes” switched on."],
    [base, null],
  ])("%o → %s", (profile, reason) => {
    expect(applyBlockedReason(profile)).toBe(reason);
  });

  it("is never allowed on the opened snapshot", () => {
    expect(canApply(base.id, null)).toBe(true);
    expect(canApply("imported", null)).toBe(false);
    expect(canApply(base.id, "Select a connection first.")).toBe(false);
  });
});
