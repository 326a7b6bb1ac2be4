import { describe, expect, it } from "vitest";
import {
  browserScenarios,
  chromiumPath,
  fixture,
  type AnswerTable,
  type PageUnderTest,
} from "./harness";
import type { ConnectionProfile } from "../../src/lib/types";

const PROFILES = fixture("connections.json") as ConnectionProfile[];
const HANDLE = { rid: 1, version: "0.2.0", currentVersion: "0.1.3", notes: "Faster scans\nFewer false alarms" };
const FOUND: AnswerTable = { "plugin:updater|check": { value: HANDLE } };

const { start } = browserScenarios();

const banner = (p: PageUnderTest) => p.page.locator(".update-banner");
const about = (p: PageUnderTest) => p.page.locator("section.about");
const aboutStatus = (p: PageUnderTest) => about(p).locator(".status").textContent();

async function openSettings(p: PageUnderTest): Promise<void> {
  await p.page.locator("aside").getByRole("button", { name: "Settings" }).click();
  await expect.poll(() => p.page.locator("main h1").textContent()).toBe("Settings");
}

/** Sends one event down the progress channel the page passed with download_and_install. */
async function emit(p: PageUnderTest, message: unknown): Promise<void> {
  await p.page.waitForFunction(() =>
    (window as unknown as { __td: { held(): string[] } }).__td.held().includes("plugin:updater|download_and_install"),
  );
  const [call] = await p.callsOf("plugin:updater|download_and_install");
  await p.page.evaluate(
    ([id, m]) => (window as unknown as { __tdChannel(id: number, m: unknown): void }).__tdChannel(id, m),
    [call.args.onEvent as number, message] as const,
  );
}

describe.skipIf(chromiumPath === null)("updates in the browser", () => {
  it("a found update shows the banner and installs with progress, capped at 100 %", async () => {
    const p = await start({
      ...FOUND,
      "plugin:updater|download_and_install": { hold: true },
      "plugin:process|restart": { value: null },
    });
    await expect.poll(() => banner(p).textContent()).toContain("Version 0.2.0 is available. You are on 0.1.3.");
    await openSettings(p);
    expect(await aboutStatus(p)).toBe("Version 0.2.0 is available");
    expect(await about(p).locator(".notes").textContent()).toBe(HANDLE.notes);
    await p.screenshot("update-found");

    await banner(p).getByRole("button", { name: "Install and restart" }).click();
    await expect.poll(() => aboutStatus(p)).toBe("Downloading…");
    expect(await banner(p).textContent()).toBe("Installing 0.2.0…");
    const [call] = await p.callsOf("plugin:updater|download_and_install");
    expect(call.args).toEqual({ rid: 1, onEvent: expect.any(Number) });

    const steps: [unknown, string, string][] = [
      [{ event: "Started", data: { contentLength: 200 } }, "Downloading… 0%", "Installing 0.2.0 — 0%"],
      [{ event: "Progress", data: { chunkLength: 100 } }, "Downloading… 50%", "Installing 0.2.0 — 50%"],
      [{ event: "Progress", data: { chunkLength: 150 } }, "Downloading… 100%", "Installing 0.2.0 — 100%"],
    ];
    for (const [event, status, bannerText] of steps) {
      await emit(p, event);
      await expect.poll(() => aboutStatus(p)).toBe(status);
      expect(await banner(p).textContent()).toBe(bannerText);
    }
    // A check while installing sends nothing.
    expect(await about(p).getByRole("button", { name: "Check for updates" }).isDisabled()).toBe(true);

    await p.release("plugin:updater|download_and_install", { value: null });
    await expect.poll(() => about(p).locator(".installed").textContent()).toBe(
      "Installed. Quit and open the app again to finish.",
    );
    expect((await p.calls()).map((c) => c.cmd).slice(-2)).toEqual([
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
    expect((await p.callsOf("plugin:updater|check")).length).toBe(1);
  });

  it("without an announced size the texts carry no percent until Finished", async () => {
    const p = await start({ ...FOUND, "plugin:updater|download_and_install": { hold: true } });
    await openSettings(p);
    await about(p).getByRole("button", { name: "Install 0.2.0 and restart" }).click();
    await emit(p, { event: "Started", data: {} });
    await emit(p, { event: "Progress", data: { chunkLength: 500 } });
    await expect.poll(() => banner(p).textContent()).toBe("Installing 0.2.0…");
    expect(await aboutStatus(p)).toBe("Downloading…");
    await emit(p, { event: "Finished" });
    await expect.poll(() => aboutStatus(p)).toBe("Downloading… 100%");

    // A failed install shows its text; the banner and the install button go.
    await p.release("plugin:updater|download_and_install", {
      error: "the update package does not match its signature",
    });
    await expect.poll(() => aboutStatus(p)).toBe("the update package does not match its signature");
    expect(await banner(p).count()).toBe(0);
    expect(await about(p).getByRole("button", { name: /^Install/ }).count()).toBe(0);
    expect(await p.callsOf("plugin:process|restart")).toEqual([]);
  });

  it.each<[string, AnswerTable, string]>([
    ["a failed silent check", { "plugin:updater|check": { error: "operation timed out" } }, "Checked automatically when the app starts"],
    ["a silent check with nothing new", {}, "Checked automatically when the app starts"],
  ])("%s shows nothing", async (_, answers, status) => {
    const p = await start(answers);
    await openSettings(p);
    expect(await aboutStatus(p)).toBe(status);
    expect(await banner(p).count()).toBe(0);
  });

  it("a manual check shows its outcome; an empty failure names the maker's site", async () => {
    const p = await start();
    await openSettings(p);
    const button = about(p).getByRole("button", { name: "Check for updates" });
    const cases: [unknown, string][] = [
      [{ value: null }, "You are on the latest version"],
      [{ error: "" }, "Could not reach quarl.io"],
      [{ error: "fetch update feed: https://quarl.io/latest.json: Could not resolve host" }, "fetch update feed: https://quarl.io/latest.json: Could not resolve host"],
    ];
    // However long the status, the button beside it keeps its label on one line.
    const height = (l: ReturnType<typeof button.first>) => l.evaluate((e) => Math.round(e.getBoundingClientRect().height));
    const oneLine = await height(p.page.getByRole("button", { name: "Back" }));
    for (const [answer, status] of cases) {
      await p.answer("plugin:updater|check", answer as { value: unknown });
      await button.click();
      await expect.poll(() => aboutStatus(p)).toBe(status);
      expect(await height(button)).toBe(oneLine);
    }
    await about(p).scrollIntoViewIfNeeded();
    await p.screenshot("about-long-status");
    expect(await about(p).locator("strong").textContent()).toBe("0.1.3");
  });

  it("a check during a check sends nothing", async () => {
    const p = await start({ "plugin:updater|check": { hold: true } });
    await openSettings(p);
    const button = about(p).getByRole("button", { name: "Checking…" });
    expect(await button.isDisabled()).toBe(true);
    await button.click({ force: true });
    expect((await p.callsOf("plugin:updater|check")).length).toBe(1);
    await p.release("plugin:updater|check", { value: null });
    await expect.poll(() => about(p).getByRole("button", { name: "Check for updates" }).isEnabled()).toBe(true);
  });

  it("Later hides the banner for the rest of the run", async () => {
    const p = await start({ ...FOUND, "plugin:app|version": { error: "no version" } });
    await expect.poll(() => banner(p).textContent()).toContain("You are on an older build.");
    await banner(p).getByRole("button", { name: "Later" }).click();
    expect(await banner(p).count()).toBe(0);
    await openSettings(p);
    expect(await about(p).locator("strong").textContent()).toBe("—");
    await about(p).getByRole("button", { name: "Check for updates" }).click();
    await expect.poll(() => aboutStatus(p)).toBe("Version 0.2.0 is available");
    expect(await banner(p).count()).toBe(0);
  });
});

describe.skipIf(chromiumPath === null)("settings in the browser", () => {
  const key = (p: PageUnderTest) => p.page.locator("main input[type=password]");
  const radio = (p: PageUnderTest, value: string) => p.page.locator(`main input[name=ai-source][value=${value}]`);

  it("a refused source change keeps the old choice", async () => {
    const p = await start({ ai_set_source: { error: "write ai-settings.json: read-only file system" } });
    await openSettings(p);
    await radio(p, "own_key").click();
    await expect.poll(async () => (await p.callsOf("ai_set_source")).length).toBe(1);
    expect((await p.callsOf("ai_set_source"))[0].args).toEqual({ source: "own_key" });
    await expect.poll(() => radio(p, "quarl_service").isChecked()).toBe(true);
    expect(await radio(p, "own_key").isChecked()).toBe(false);
    expect(await key(p).count()).toBe(0);

    await p.answer("ai_set_source", { value: null });
    await radio(p, "own_key").click();
    await expect.poll(() => key(p).count()).toBe(1);
    expect(await radio(p, "own_key").isChecked()).toBe(true);
  });

  it.each<[string, boolean, string, string, string]>([
    ["a key typed with spaces is saved trimmed", true, " sk-x ", "sk-x", "API key saved to the keychain."],
    ["a blank field with no key sends null", false, "", "null", "API key removed."],
  ])("%s", async (_, savedAfter, typed, sent, notice) => {
    const p = await start({
      list_connections: { value: PROFILES },
      ai_source: { value: "own_key" },
      ai_is_configured: [{ value: false }, { value: savedAfter }],
      ai_set_key: { value: null },
    });
    await openSettings(p);
    expect(await key(p).getAttribute("placeholder")).toBe("sk-ant-…");
    await key(p).fill(typed);
    await p.page.getByRole("button", { name: "Save key" }).click();
    await expect.poll(async () => (await p.callsOf("ai_set_key")).length).toBe(1);
    expect((await p.callsOf("ai_set_key"))[0].args).toEqual({ key: sent === "null" ? null : sent });
    await expect.poll(() => key(p).inputValue()).toBe("");
    if (savedAfter) {
      expect(await key(p).getAttribute("placeholder")).toBe("saved in your keychain — type to replace");
      expect(await p.page.getByRole("button", { name: "Remove key" }).count()).toBe(1);
    }
    // The notice shows in the target pane only, once back there.
    expect(await p.page.locator("[role=status].banner").count()).toBe(0);
    await p.page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => p.page.locator(".banner.success").textContent()).toBe(notice);
  });

  it("a failed save keeps the typed key", async () => {
    const p = await start({ ai_source: { value: "own_key" }, ai_set_key: { error: "save password to keychain: locked" } });
    await openSettings(p);
    await key(p).fill("sk-y");
    await p.page.getByRole("button", { name: "Save key" }).click();
    await expect.poll(async () => (await p.callsOf("ai_set_key")).length).toBe(1);
    await p.page.waitForTimeout(100);
    expect(await key(p).inputValue()).toBe("sk-y");
    expect(await p.callsOf("ai_is_configured")).toHaveLength(1);
  });

  it.each<[string, string, unknown, boolean]>([
    ["maker's service, signed out", "quarl_service", { state: "signed_out", reason: "Your session expired." }, true],
    ["maker's service, signed in", "quarl_service", { state: "signed_in", email: "d@example.com", name: "D" }, false],
    ["maker's service, offline", "quarl_service", { state: "signed_in_offline", email: "d@example.com", name: "D" }, false],
    ["own key, signed out", "own_key", { state: "signed_out", reason: null }, false],
  ])("sign-in card: %s", async (_, source, status, shown) => {
    const p = await start({ ai_source: { value: source }, auth_status: { value: status } });
    await openSettings(p);
    const card = p.page.locator("main .sign-in");
    expect(await card.count()).toBe(shown ? 1 : 0);
    if (shown) {
      expect(await card.getByRole("button", { name: "Sign in with Quarl" }).count()).toBe(1);
      expect(await card.locator(".red-line").textContent()).toBe("Your session expired.");
    }
  });
});
