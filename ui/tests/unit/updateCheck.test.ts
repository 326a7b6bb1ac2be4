import { describe, expect, it, vi } from "vitest";
import { checkForUpdate, phaseAfterCheck, type CheckResult, type Phase } from "../../src/lib/updateCheck";

describe("checkForUpdate", () => {
  it("asks the updater with a 15 s time-out and reads a handle", async () => {
    const call = vi.fn(async () => ({ version: "0.2.0", currentVersion: "0.1.3", notes: "Faster scans" }));
    await expect(checkForUpdate(call)).resolves.toEqual({
      status: "update",
      update: { version: "0.2.0", currentVersion: "0.1.3", notes: "Faster scans", date: "" },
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
    update: { version: "0.2.0", currentVersion: "0.1.3", notes: "", date: "" },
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
