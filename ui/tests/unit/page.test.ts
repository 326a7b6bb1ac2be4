import { describe, expect, it } from "vitest";
import { NIL_ID } from "../../src/lib/constants";
import {
  afterRemoval,
  aiAvailable,
  chooseView,
  commandIdOf,
  findSelectedOutcome,
  findSelectedProfile,
  selectionAfterReload,
  type MainView,
} from "../../src/lib/page";
import { newProfile } from "../../src/lib/profiles";
import type { AuthStatus, ConnectionProfile, ScanOutcome, View } from "../../src/lib/types";

const A: ConnectionProfile = { ...newProfile(), id: "aaaaaaaa-0000-4000-8000-000000000001", name: "A" };
const B: ConnectionProfile = { ...newProfile(), id: "bbbbbbbb-0000-4000-8000-000000000002", name: "B" };
const outcome = { snapshot: { database: "orders" }, result: {}, issues: [] } as unknown as ScanOutcome;

describe("chooseView", () => {
  it.each<[View, boolean, boolean, boolean, MainView]>([
    ["editing", true, true, true, "editor"],
    // "editing" without a profile to edit falls through to the other views.
    ["editing", false, true, false, "target"],
    ["editing", false, false, false, "empty"],
    ["settings", true, true, true, "settings"],
    ["findings", true, false, false, "empty"],
    ["findings", false, true, false, "target"],
    ["findings", false, false, true, "target"],
  ])("view %s, editing %s, profile %s, outcome %s → %s", (view, editing, profile, out, expected) => {
    expect(chooseView(view, editing, profile, out)).toBe(expected);
  });
});

describe("selection", () => {
  it.each<[string | null, ConnectionProfile[], string | null]>([
    [null, [A, B], A.id],
    [null, [], null],
    [B.id, [A, B], B.id],
    ["imported", [A, B], "imported"],
    // A selection the list no longer has is left to the view choice, which shows the empty state.
    ["gone", [A], "gone"],
  ])("after a reload %s stays or becomes the first", (selected, list, expected) => {
    expect(selectionAfterReload(selected, list)).toBe(expected);
  });

  it("resolves the selected profile, never for the opened snapshot", () => {
    expect(findSelectedProfile(B.id, [A, B])).toBe(B);
    expect(findSelectedProfile("imported", [A, { ...B, id: "imported" }])).toBeNull();
    expect(findSelectedProfile(null, [A])).toBeNull();
  });

  it("resolves the outcome held under the selection", () => {
    const outcomes = new Map([["imported", outcome]]);
    expect(findSelectedOutcome("imported", outcomes)).toBe(outcome);
    expect(findSelectedOutcome(A.id, outcomes)).toBeNull();
    expect(findSelectedOutcome(null, outcomes)).toBeNull();
  });

  it.each([
    ["imported", NIL_ID],
    [A.id, A.id],
    [null, null],
  ])("the exports of %s go to %s", (selected, id) => {
    expect(commandIdOf(selected)).toBe(id);
  });
});

describe("afterRemoval", () => {
  const outcomes = new Map([
    [A.id, outcome],
    [B.id, outcome],
    ["imported", outcome],
  ]);

  it("forgets the outcome and clears the selection when the removed one was selected", () => {
    const next = afterRemoval(A.id, A.id, outcomes);
    expect(next.selectedId).toBeNull();
    expect([...next.outcomes.keys()]).toEqual([B.id, "imported"]);
    expect(outcomes.size).toBe(3);
  });

  it("keeps another selection", () => {
    expect(afterRemoval(A.id, B.id, outcomes).selectedId).toBe(B.id);
    expect(afterRemoval(A.id, "imported", outcomes).selectedId).toBe("imported");
  });
});

describe("aiAvailable", () => {
  const out: AuthStatus = { state: "signed_out", reason: null };
  const online: AuthStatus = { state: "signed_in", email: "a@b.c", name: "A" };
  const offline: AuthStatus = { state: "signed_in_offline", email: "a@b.c", name: "A", days_remaining: 5 };
  it.each<["own_key" | "quarl_service", boolean, AuthStatus, boolean]>([
    ["own_key", true, out, true],
    ["own_key", false, online, false],
    ["quarl_service", true, out, false],
    ["quarl_service", false, online, true],
    ["quarl_service", true, offline, false],
  ])("source %s, key %s, %o → %s", (source, configured, auth, expected) => {
    expect(aiAvailable(source, configured, auth)).toBe(expected);
  });
});
