import { errorText } from "./bridge";

export type Phase = "idle" | "checking" | "found" | "current" | "installing" | "error";

export interface Update {
  /** The native side's handle of this update, handed back to download it. */
  rid: number | null;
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
        rid: typeof h.rid === "number" ? h.rid : null,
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

/** The maker's web site, named when a manual check fails without a text of its own. */
export const MAKER_DOMAIN = "quarl.io";

/** One event of the download's progress channel, as the updater sends it. */
export type DownloadEvent =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** Turns the download's events into progress from 0 to 1, or null while the size is unknown. */
export class ProgressCounter {
  private total = 0;
  private received = 0;

  next(e: DownloadEvent): number | null {
    switch (e.event) {
      case "Started": {
        const length = e.data?.contentLength;
        this.total = typeof length === "number" && length > 0 ? length : 0;
        return this.total > 0 ? 0 : null;
      }
      case "Progress":
        this.received += e.data.chunkLength;
        return this.total > 0 ? Math.min(1, this.received / this.total) : null;
      case "Finished":
        return 1;
    }
  }
}

/** Progress as a whole percent, halves rounded up. */
export function percent(progress: number): number {
  return Math.floor(progress * 100 + 0.5);
}

export interface UpdateView {
  phase: Phase;
  update: Update | null;
  progress: number | null;
  message: string;
}

/** The status text beside the About section's button. */
export function aboutStatus(s: UpdateView): string {
  switch (s.phase) {
    case "current":
      return "You are on the latest version";
    case "found":
      return s.update ? `Version ${s.update.version} is available` : "";
    case "installing":
      return s.progress === null ? "Downloading…" : `Downloading… ${percent(s.progress)}%`;
    case "error":
      return s.message !== "" ? s.message : `Could not reach ${MAKER_DOMAIN}`;
    case "idle":
    case "checking":
      return "Checked automatically when the app starts";
  }
}

/** The banner's text while installing. */
export function installingText(version: string, progress: number | null): string {
  return progress === null ? `Installing ${version}…` : `Installing ${version} — ${percent(progress)}%`;
}

/** A channel the native side writes the download's events into. */
export interface ProgressChannel {
  id: number;
  close(): void;
}
export type OpenChannel = (onmessage: (message: unknown) => void) => ProgressChannel;

/**
 * Downloads and installs `update`, reporting progress, then asks for a restart. On this platform
 * the restart starts the installed program and ends this one, so returning means it did not.
 */
export async function installUpdate(
  call: Call,
  openChannel: OpenChannel,
  update: Update,
  onProgress: (progress: number | null) => void,
): Promise<void> {
  const counter = new ProgressCounter();
  const channel = openChannel((message) => onProgress(counter.next(message as DownloadEvent)));
  try {
    await call("plugin:updater|download_and_install", { rid: update.rid, onEvent: channel.id });
  } finally {
    channel.close();
  }
  await call("plugin:process|restart");
}
