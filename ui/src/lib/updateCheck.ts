import { errorText } from "./bridge";

export type Phase = "idle" | "checking" | "found" | "current" | "installing" | "error";

export interface Update {
  version: string;
  currentVersion: string;
  notes: string;
  date: string;
}

export type CheckResult =
  | { status: "update"; update: Update }
  | { status: "current" }
  | { status: "error"; message: string };

export type Call = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export const CHECK_TIMEOUT_MS = 15000;

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** One updater check: no handle means the running version is the newest. */
export async function checkForUpdate(call: Call): Promise<CheckResult> {
  try {
    const handle = await call("plugin:updater|check", { timeout: CHECK_TIMEOUT_MS });
    if (handle === null || typeof handle !== "object") return { status: "current" };
    const h = handle as Record<string, unknown>;
    return {
      status: "update",
      update: {
        version: text(h.version),
        currentVersion: text(h.currentVersion),
        notes: text(h.notes),
        date: text(h.date),
      },
    };
  } catch (failure) {
    console.error("[updater] check failed:", failure);
    return { status: "error", message: errorText(failure) };
  }
}

/** Where a check leaves the phase; a silent check never shows "current" or "error". */
export function phaseAfterCheck(result: CheckResult, silent: boolean): Phase {
  switch (result.status) {
    case "update":
      return "found";
    case "current":
      return silent ? "idle" : "current";
    case "error":
      return silent ? "idle" : "error";
  }
}
