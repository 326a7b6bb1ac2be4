import { describe, expect, it, vi } from "vitest";
import {
  aboutStatus,
  checkForUpdate,
  installingText,
  installUpdate,
  percent,
  phaseAfterCheck,
  ProgressCounter,
  type CheckResult,
  type DownloadEvent,
  type Phase,
  type Update,
  type UpdateView,
} from "../../src/lib/updateCheck";

describe("checkForUpdate", () => {
  it("asks the updater with a 15 s time-out and reads a handle", async () => {
    const call = vi.fn(async () => ({ rid: 7, version: "0.2.0", currentVersion: "0.1.3", notes: "Faster scans" }));
    await expect(checkForUpdate(call)).resolves.toEqual({
      status: "update",
      update: { rid: 7, version: "0.2.0", currentVersion: "0.1.3", notes: "Faster scans", date: "" },
    });
    expect(call).toHaveBeenCalledWith("plugin:updater|check", { timeout: 15000 });
  });

  it("reads no handle as the current version", async () => {
    await expect(checkForUpdate(async () => null)).resolves.toEqual({ status: "current" });
  });

  it("keeps the failure's text and writes it to the console", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(
      checkForUpdate(async () => {
        throw new Error("operation timed out");
      }),
    ).resolves.toEqual({ status: "error", message: "operation timed out" });
    expect(log.mock.calls[0][0]).toBe("[updater] check failed:");
    log.mockRestore();
  });
});

describe("phaseAfterCheck", () => {
  const update: CheckResult = {
    status: "update",
    update: { rid: 1, version: "0.2.0", currentVersion: "0.1.3", notes: "", date: "" },
  };
  it.each<[CheckResult, boolean, Phase]>([
    [update, true, "found"],
    [update, false, "found"],
    [{ status: "current" }, true, "idle"],
    [{ status: "current" }, false, "current"],
    [{ status: "error", message: "x" }, true, "idle"],
    [{ status: "error", message: "x" }, false, "error"],
  ])("%o, silent %s → %s", (result, silent, phase) => {
    expect(phaseAfterCheck(result, silent)).toBe(phase);
  });
});

const UPDATE: Update = { rid: 3, version: "0.2.0", currentVersion: "0.1.3", notes: "", date: "" };

describe("download progress", () => {
  const started = (contentLength?: number): DownloadEvent => ({ event: "Started", data: { contentLength } });
  const chunk = (chunkLength: number): DownloadEvent => ({ event: "Progress", data: { chunkLength } });
  it.each<[string, DownloadEvent[], (number | null)[]]>([
    ["announced", [started(200), chunk(100), chunk(100), { event: "Finished" }], [0, 0.5, 1, 1]],
    ["more than announced", [started(200), chunk(150), chunk(150)], [0, 0.75, 1]],
    ["not announced", [started(), chunk(100), { event: "Finished" }], [null, null, 1]],
    ["announced as zero", [started(0), chunk(10)], [null, null]],
  ])("%s", (_, events, expected) => {
    const counter = new ProgressCounter();
    expect(events.map((e) => counter.next(e))).toEqual(expected);
  });

  it.each([
    [0, 0],
    [0.494, 49],
    [0.495, 50],
    [0.5, 50],
    [1, 100],
  ])("%s is %s %%", (p, whole) => {
    expect(percent(p)).toBe(whole);
  });
});

describe("texts", () => {
  const view = (v: Partial<UpdateView>): UpdateView => ({
    phase: "idle",
    update: null,
    progress: null,
    message: "",
    ...v,
  });
  it.each<[UpdateView, string]>([
    [view({ phase: "idle" }), "Checked automatically when the app starts"],
    [view({ phase: "checking" }), "Checked automatically when the app starts"],
    [view({ phase: "current" }), "You are on the latest version"],
    [view({ phase: "found", update: UPDATE }), "Version 0.2.0 is available"],
    [view({ phase: "installing", update: UPDATE }), "Downloading…"],
    [view({ phase: "installing", update: UPDATE, progress: 0.505 }), "Downloading… 51%"],
    [view({ phase: "error", message: "fetch update feed: timed out" }), "fetch update feed: timed out"],
    [view({ phase: "error" }), "Could not reach quarl.io"],
  ])("about status of %o", (v, text) => {
    expect(aboutStatus(v)).toBe(text);
  });

  it("banner while installing", () => {
    expect(installingText("0.2.0", null)).toBe("Installing 0.2.0…");
    expect(installingText("0.2.0", 0.25)).toBe("Installing 0.2.0 — 25%");
  });
});

describe("installUpdate", () => {
  function channelStub() {
    const opened: { id: number; onmessage: (m: unknown) => void; closed: boolean }[] = [];
    const open = (onmessage: (m: unknown) => void) => {
      const entry = { id: 40 + opened.length, onmessage, closed: false };
      opened.push(entry);
      return { id: entry.id, close: () => void (entry.closed = true) };
    };
    return { opened, open };
  }

  it("passes the handle and the channel, reports progress, then restarts", async () => {
    const { opened, open } = channelStub();
    const progress: (number | null)[] = [];
    const call = vi.fn(async (cmd: string) => {
      if (cmd === "plugin:updater|download_and_install") {
        opened[0].onmessage({ event: "Started", data: { contentLength: 4 } });
        opened[0].onmessage({ event: "Progress", data: { chunkLength: 2 } });
        opened[0].onmessage({ event: "Finished" });
      }
      return null;
    });
    await installUpdate(call, open, UPDATE, (p) => progress.push(p));
    expect(call.mock.calls).toEqual([
      ["plugin:updater|download_and_install", { rid: 3, onEvent: 40 }],
      ["plugin:process|restart"],
    ]);
    expect(progress).toEqual([0, 0.5, 1]);
    expect(opened[0].closed).toBe(true);
  });

  it("does not restart after a failed install and still closes the channel", async () => {
    const { opened, open } = channelStub();
    const call = vi.fn(async (cmd: string) => {
      if (cmd === "plugin:updater|download_and_install") throw new Error("the update package does not match its signature");
      return null;
    });
    await expect(installUpdate(call, open, UPDATE, () => {})).rejects.toThrow(
      "the update package does not match its signature",
    );
    expect(call).toHaveBeenCalledTimes(1);
    expect(opened[0].closed).toBe(true);
  });
});
