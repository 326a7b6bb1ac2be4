// Rules of the page state that need no component: which view fills the main area, what the
// selection becomes as the list changes, and what the selection resolves to.
import { NIL_ID } from "./constants";
import type { AuthStatus, ConnectionProfile, ScanOutcome, View } from "./types";
import { IMPORTED } from "./types";

export type MainView = "editor" | "settings" | "empty" | "target";

export function chooseView(
  view: View,
  editing: boolean,
  hasSelectedProfile: boolean,
  hasSelectedOutcome: boolean,
): MainView {
  if (view === "editing" && editing) return "editor";
  if (view === "settings") return "settings";
  if (!hasSelectedProfile && !hasSelectedOutcome) return "empty";
  return "target";
}

/** After the list is read again: an empty selection takes the first profile. */
export function selectionAfterReload(
  selectedId: string | null,
  connections: readonly ConnectionProfile[],
): string | null {
  if (selectedId === null && connections.length > 0) return connections[0].id;
  return selectedId;
}

export function findSelectedProfile(
  selectedId: string | null,
  connections: readonly ConnectionProfile[],
): ConnectionProfile | null {
  if (selectedId === null || selectedId === IMPORTED) return null;
  return connections.find((p) => p.id === selectedId) ?? null;
}

export function findSelectedOutcome(
  selectedId: string | null,
  outcomes: ReadonlyMap<string, ScanOutcome>,
): ScanOutcome | null {
  if (selectedId === null) return null;
  return outcomes.get(selectedId) ?? null;
}

/** The id the report and list exports send: an opened snapshot is cached under the nil id. */
export function commandIdOf(selectedId: string | null): string | null {
  return selectedId === IMPORTED ? NIL_ID : selectedId;
}

/** The state after the removal of one connection, before the list is read again. */
export function afterRemoval(
  removedId: string,
  selectedId: string | null,
  outcomes: ReadonlyMap<string, ScanOutcome>,
): { selectedId: string | null; outcomes: Map<string, ScanOutcome> } {
  const left = new Map(outcomes);
  left.delete(removedId);
  return { selectedId: selectedId === removedId ? null : selectedId, outcomes: left };
}

export function aiAvailable(
  source: "own_key" | "quarl_service",
  configured: boolean,
  auth: AuthStatus,
): boolean {
  return source === "own_key" ? configured : auth.state === "signed_in";
}

/** What a finding card offers while no explanation can be asked for; null while one can. */
export function aiPromptFor(
  source: "own_key" | "quarl_service",
  available: boolean,
  signingIn: boolean,
): { text: string; label: string; action: "sign_in" | "settings" } | null {
  if (available) return null;
  if (source === "quarl_service") {
    return {
      text: "Claude can give a second opinion on this finding through Quarl's AI service, which needs a Quarl account.",
      label: signingIn ? "Waiting for your browser…" : "Sign in with Quarl",
      action: "sign_in",
    };
  }
  return {
    text: "Claude can give a second opinion on this finding once you add an Anthropic API key, or choose Quarl's AI service, in Settings.",
    label: "Open Settings",
    action: "settings",
  };
}
