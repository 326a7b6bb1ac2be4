import { describe, expect, it } from "vitest";
import {
  browserScenarios,
  chromiumPath,
  coreAnswer,
  fixture,
  importedOutcome,
  type AnswerTable,
} from "./harness";
import type { ConnectionProfile } from "../../src/lib/types";

const NIL_ID = "00000000-0000-0000-0000-000000000000";
const PROFILES = fixture("connections.json") as ConnectionProfile[];
const [ORDERS, REPORTING] = PROFILES;
const NEW_ID = "c0ffee00-1234-4abc-8def-0123456789ab";

const { open, start } = browserScenarios();

const withProfiles: AnswerTable = { list_connections: { value: PROFILES } };

describe.skipIf(chromiumPath === null)("page in the browser", () => {
  describe("start sequence", () => {
    it("asks the core in order and, with no connections, welcomes the user", async () => {
      const p = await start();
      expect(await p.calls()).toEqual([
        { cmd: "auth_status", args: {} },
        { cmd: "ai_is_configured", args: {} },
        { cmd: "ai_source", args: {} },
        { cmd: "list_connections", args: {} },
        { cmd: "plugin:app|version", args: {} },
        { cmd: "plugin:updater|check", args: { timeout: 15000 } },
      ]);
      const main = p.page.locator("main");
      await expect.poll(() => main.locator("h1").textContent()).toBe("Quarl Tunedesk");
      await expect.poll(() => main.locator("li").count()).toBe(4);
      expect(await main.locator("li").first().textContent()).toBe(
        "Scanning is read-only. Nothing is written unless you explicitly allow it, per connection.",
      );
      expect(await p.page.title()).toBe("Quarl Tunedesk");
      expect(await p.page.locator("aside .version").textContent()).toBe("v0.1.3");
      await p.screenshot("welcome");
    });

    it("stops at a failing auth_status and still shows the welcome form", async () => {
      const p = await open({
        ...withProfiles,
        auth_status: { error: "open keychain: locked" },
      });
      const main = p.page.locator("main");
      await expect.poll(() => main.locator("h1").textContent()).toBe("Quarl Tunedesk");
      // Give a wrongly continued sequence the time to show itself.
      await p.page.waitForTimeout(300);
      expect((await p.calls()).map((c) => c.cmd)).toEqual(["auth_status"]);
      expect(await p.page.locator("aside .entry").count()).toBe(0);
      expect(await p.page.locator("aside .version").textContent()).toBe("");
    });
  });

  it("shows the status and message when the page itself breaks", async () => {
    const p = await start({
      "plugin:dialog|open": { value: "/broken.json" },
      analyse_snapshot_file: { value: { result: {}, issues: [] } },
    });
    await p.page.locator("main").getByRole("button", { name: "Open snapshot…" }).click();
    const failure = p.page.locator("[role=alert]");
    await expect.poll(() => failure.locator("h1").textContent()).toBe("500");
    expect(await failure.locator("p").textContent()).toMatch(/database/);
  });

  describe("sidebar", () => {
    it("selects the first of two profiles and marks only production", async () => {
      const p = await start({
        ...withProfiles,
        auth_status: {
          value: { state: "signed_in_offline", email: "dana@example.com", name: "Dana", days_remaining: 5 },
        },
      });
      const entries = p.page.locator("aside .entry");
      await expect.poll(() => entries.count()).toBe(2);
      expect(await entries.nth(0).getAttribute("aria-current")).toBe("true");
      expect(await entries.nth(1).getAttribute("aria-current")).toBeNull();
      expect(await entries.nth(0).locator(".sub").textContent()).toBe("SQL Server · db01.corp.local prod");
      expect(await entries.nth(1).locator(".sub").textContent()).toBe("PostgreSQL · 10.0.0.12 ");
      expect(await p.page.locator("aside .prod").count()).toBe(1);

      const main = p.page.locator("main");
      expect(await main.locator("h1").textContent()).toBe(ORDERS.name);
      expect(await main.locator(".subline").textContent()).toBe("SQL Server · db01.corp.local:1433/orders");
      expect(await main.locator("h2").textContent()).toBe("Not scanned yet");

      const badge = p.page.locator("aside .offline");
      expect(await badge.textContent()).toBe("Working offline · 5 days left");
      expect(await badge.getAttribute("title")).toBe(
        "account.quarl.io could not be reached; the cached session is being used.",
      );
      expect(await p.page.locator("aside .email").textContent()).toBe("dana@example.com");
      await p.screenshot("connections");

      await entries.nth(1).click();
      expect(await entries.nth(1).getAttribute("aria-current")).toBe("true");
      expect(await main.locator(".subline").textContent()).toBe("PostgreSQL · 10.0.0.12:6432/reporting");
    });

    it("highlights no entry while the settings are shown", async () => {
      const p = await start(withProfiles);
      await p.page.getByRole("button", { name: "Settings" }).click();
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe("Settings");
      expect(await p.page.locator("aside .entry.active").count()).toBe(0);
      await p.page.getByRole("button", { name: "Back" }).click();
      expect(await p.page.locator("aside .entry.active").count()).toBe(1);
    });

    it("shows names and error texts as text, never as markup", async () => {
      const hostile = { ...REPORTING, name: '<img src=x onerror="window.__owned=1">Sales' };
      const p = await start({
        list_connections: { value: [hostile] },
        auth_sign_in: { error: "<b>denied</b> — “try again”" },
      });
      await expect.poll(() => p.page.locator("aside .entry .name").textContent()).toBe(hostile.name);
      await p.page.getByRole("button", { name: "Sign in with Quarl" }).click();
      await expect
        .poll(() => p.page.locator("aside .red-line").textContent())
        .toBe("<b>denied</b> — “try again”");
      expect(await p.page.locator("img, b").count()).toBe(0);
      expect(await p.page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    });

    it("signs in: waits for the browser, then shows the account and reads the list again", async () => {
      const p = await start({ auth_sign_in: { hold: true } });
      const button = p.page.getByRole("button", { name: "Sign in with Quarl" });
      await button.click();
      const waiting = p.page.getByRole("button", { name: "Waiting for your browser…" });
      expect(await waiting.isDisabled()).toBe(true);
      await p.answer("list_connections", { value: PROFILES });
      await p.release("auth_sign_in", { value: { state: "signed_in", email: "dana@example.com", name: "Dana" } });
      await expect.poll(() => p.page.locator("aside .email").textContent()).toBe("dana@example.com");
      await expect.poll(() => p.page.locator("aside .entry").count()).toBe(2);
      expect((await p.callsOf("list_connections")).length).toBe(2);
    });

    it("signs out: the list empties and the welcome form shows", async () => {
      const p = await start({
        ...withProfiles,
        auth_status: { value: { state: "signed_in", email: "dana@example.com", name: "Dana" } },
        auth_sign_out: { value: null },
      });
      await expect.poll(() => p.page.locator("aside .entry").count()).toBe(2);
      await p.page.getByRole("button", { name: "Sign out" }).click();
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe("Quarl Tunedesk");
      expect(await p.page.locator("aside .entry").count()).toBe(0);
      expect(await p.page.getByRole("button", { name: "Sign in with Quarl" }).count()).toBe(1);
      expect((await p.callsOf("list_connections")).length).toBe(1);

      // The stored profiles were never touched: the next save reads them all again.
      const saved = { ...REPORTING, id: NEW_ID, name: "Billing" };
      await p.answer("save_connection", { value: saved });
      await p.answer("list_connections", { value: [...PROFILES, saved] });
      await p.page.locator("main").getByRole("button", { name: "New connection" }).click();
      const form = p.page.locator("main form");
      await form.locator("input[name=name]").fill("Billing");
      await form.locator("input[name=database]").fill("billing");
      await form.locator("input[name=username]").fill("app");
      await form.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => p.page.locator("aside .entry").count()).toBe(3);
      expect(await p.page.locator("aside .entry").nth(2).getAttribute("aria-current")).toBe("true");
    });

    it("shows the rejected session's reason and keeps the account line on a failed sign-out", async () => {
      const p = await start({
        auth_status: { value: { state: "signed_out", reason: "The stored session was rejected." } },
      });
      await expect
        .poll(() => p.page.locator("aside .red-line").textContent())
        .toBe("The stored session was rejected.");

      const q = await start({
        auth_status: { value: { state: "signed_in", email: "dana@example.com", name: "Dana" } },
        auth_sign_out: { error: "clear session: denied" },
      });
      await q.page.getByRole("button", { name: "Sign out" }).click();
      await expect.poll(async () => (await q.callsOf("auth_sign_out")).length).toBe(1);
      expect(await q.page.locator("aside .email").textContent()).toBe("dana@example.com");
    });

    it("opens a snapshot file into its own entry below the connections", async () => {
      const outcome = importedOutcome();
      const p = await start({
        ...withProfiles,
        "plugin:dialog|open": [{ value: null }, { value: "/home/dana/analytics.json" }],
        analyse_snapshot_file: { value: outcome },
      });
      const open = p.page.locator("aside").getByRole("button", { name: "Open snapshot…" });
      await open.click();
      await expect.poll(async () => (await p.callsOf("plugin:dialog|open")).length).toBe(1);
      expect(await p.callsOf("analyse_snapshot_file")).toEqual([]);

      await open.click();
      const entries = p.page.locator("aside .entry");
      await expect.poll(() => entries.count()).toBe(3);
      expect(await p.callsOf("plugin:dialog|open")).toEqual(
        Array(2).fill({
          cmd: "plugin:dialog|open",
          args: { filters: [{ name: "Snapshot", extensions: ["json"] }], multiple: false },
        }),
      );
      expect(await p.callsOf("analyse_snapshot_file")).toEqual([
        { cmd: "analyse_snapshot_file", args: { path: "/home/dana/analytics.json" } },
      ]);
      expect(await entries.nth(2).locator(".name").textContent()).toBe("analytics");
      expect(await entries.nth(2).locator(".sub").textContent()).toBe("imported snapshot");
      expect(await entries.nth(2).getAttribute("aria-current")).toBe("true");
      expect(await p.page.locator("main h1").textContent()).toBe("analytics");

      await entries.nth(0).click();
      expect(await entries.count()).toBe(3);
      expect(await entries.nth(0).getAttribute("aria-current")).toBe("true");

      // Another file replaces the opened snapshot rather than adding a second entry.
      const other = importedOutcome() as { snapshot: { database: string } };
      other.snapshot.database = "archive";
      await p.answer("analyse_snapshot_file", { value: other });
      await open.click();
      await expect.poll(() => entries.nth(2).locator(".name").textContent()).toBe("archive");
      expect(await entries.count()).toBe(3);
    });

    it("keeps the messages when the opened snapshot's entry is clicked, not a connection's", async () => {
      const p = await start({
        ...withProfiles,
        "plugin:dialog|open": { value: "/x.json" },
        analyse_snapshot_file: [{ value: importedOutcome() }, { error: "read /x.json: gone" }],
      });
      const open = p.page.locator("aside").getByRole("button", { name: "Open snapshot…" });
      const entries = p.page.locator("aside .entry");
      const banner = p.page.locator("main .banner.error");
      await open.click();
      await expect.poll(() => entries.count()).toBe(3);
      await entries.nth(0).click();
      await open.click();
      await expect.poll(() => banner.textContent()).toBe("read /x.json: gone");
      await entries.nth(2).click();
      expect(await p.page.locator("main h1").textContent()).toBe("analytics");
      expect(await banner.textContent()).toBe("read /x.json: gone");
      await entries.nth(0).click();
      expect(await banner.count()).toBe(0);
    });

    it("puts a failed snapshot opening into the error banner", async () => {
      const failure = process.env.TD_DEV_TOOL
        ? coreAnswer("analyse_snapshot_file", { path: "/nonexistent/c.json" })
        : { error: "read /nonexistent/c.json: No such file or directory (os error 2)" };
      const p = await start({
        ...withProfiles,
        "plugin:dialog|open": { value: ["/a.json", "/b.json"] },
        analyse_snapshot_file: failure,
      });
      const open = p.page.locator("aside").getByRole("button", { name: "Open snapshot…" });
      await open.click();
      await expect.poll(async () => (await p.callsOf("plugin:dialog|open")).length).toBe(1);
      expect(await p.callsOf("analyse_snapshot_file")).toEqual([]);
      await p.answer("plugin:dialog|open", { value: "/nonexistent/c.json" });
      await open.click();
      await expect
        .poll(() => p.page.locator("main .banner.error").textContent())
        .toBe("read /nonexistent/c.json: No such file or directory (os error 2)");
    });
    it("says the file is opening while it is read and analysed, holding Test and Scan as a scan does", async () => {
      const failure = process.env.TD_DEV_TOOL
        ? coreAnswer("analyse_snapshot_file", { path: "/nonexistent/c.json" })
        : { error: "read /nonexistent/c.json: No such file or directory (os error 2)" };
      const p = await start({
        ...withProfiles,
        "plugin:dialog|open": { value: "/nonexistent/c.json" },
        analyse_snapshot_file: { hold: true },
      });
      const main = p.page.locator("main");
      const aside = p.page.locator("aside");
      await aside.getByRole("button", { name: "Open snapshot…" }).click();
      const scan = main.getByRole("button", { name: "Opening snapshot…" });
      await expect.poll(() => scan.count()).toBe(1);
      expect(await scan.isDisabled()).toBe(true);
      expect(await main.getByRole("button", { name: "Test" }).isDisabled()).toBe(true);
      const opening = aside.getByRole("button", { name: "Opening snapshot…" });
      expect(await opening.isDisabled()).toBe(true);
      expect(await aside.getByRole("button", { name: "Open snapshot…" }).count()).toBe(0);

      await p.release("analyse_snapshot_file", failure);
      await expect.poll(() => main.locator(".banner.error").textContent()).toBe(
        "read /nonexistent/c.json: No such file or directory (os error 2)",
      );
      expect(await main.getByRole("button", { name: "Scan" }).isDisabled()).toBe(false);
      expect(await main.getByRole("button", { name: "Test" }).isDisabled()).toBe(false);
      expect(await aside.getByRole("button", { name: "Open snapshot…" }).isDisabled()).toBe(false);
      expect(await p.page.getByRole("button", { name: "Opening snapshot…" }).count()).toBe(0);

      // With no connection there is no Scan button: the welcome form's own button says it.
      const q = await start({
        "plugin:dialog|open": { value: "/home/dana/analytics.json" },
        analyse_snapshot_file: { hold: true },
      });
      await q.page.locator("main").getByRole("button", { name: "Open snapshot…" }).click();
      const welcome = q.page.locator("main").getByRole("button", { name: "Opening snapshot…" });
      await expect.poll(() => welcome.count()).toBe(1);
      expect(await welcome.isDisabled()).toBe(true);
      expect(await q.page.locator("aside").getByRole("button", { name: "Opening snapshot…" }).isDisabled()).toBe(true);
      await q.release("analyse_snapshot_file", { value: importedOutcome() });
      await expect.poll(() => q.page.locator("main h1").textContent()).toBe("analytics");
      expect(await q.page.locator("aside").getByRole("button", { name: "Open snapshot…" }).isDisabled()).toBe(false);
    });
  });

  describe("connection form", () => {
    it("opens a new profile with the defaults and moves only a default port with the engine", async () => {
      const p = await start(withProfiles);
      await p.page.locator("aside").getByRole("button", { name: "New connection" }).click();
      const form = p.page.locator("main form");
      expect(await form.locator("h2").textContent()).toBe("New connection");
      const port = form.locator("input[name=port]");
      const engine = form.locator("select[name=engine]");
      expect(await engine.inputValue()).toBe("postgres");
      expect(await port.inputValue()).toBe("5432");
      expect(await form.locator("input[name=host]").inputValue()).toBe("localhost");
      expect(await form.locator("select[name=environment]").inputValue()).toBe("production");
      const allow = form.locator("input[name=allow_apply]");
      expect(await allow.isDisabled()).toBe(true);
      expect(await allow.isChecked()).toBe(false);
      expect(await form.locator("input[name=encrypt]").isChecked()).toBe(true);
      expect(await form.locator("input[name=trust_server_certificate]").isChecked()).toBe(false);
      expect(await form.locator("input[name=password]").getAttribute("placeholder")).toBe("");
      expect(await form.getByRole("button", { name: "Delete" }).count()).toBe(0);
      expect(await form.textContent()).toContain(
        "Not available on a production connection. Copy the script and run it yourself.",
      );
      expect(await p.page.locator("aside .entry.active").count()).toBe(0);
      await p.screenshot("new-connection");

      await engine.selectOption("sql_server");
      expect(await port.inputValue()).toBe("1433");
      await engine.selectOption("postgres");
      expect(await port.inputValue()).toBe("5432");
      await port.fill("6432");
      await engine.selectOption("sql_server");
      expect(await port.inputValue()).toBe("6432");
      await engine.selectOption("postgres");
      expect(await port.inputValue()).toBe("6432");
    });

    it("saves a new profile with a null password and selects the id the core gave it", async () => {
      const saved = { ...REPORTING, id: NEW_ID, name: "Billing", host: "localhost", port: 5432 };
      const p = await start({
        list_connections: [{ value: PROFILES }, { value: [...PROFILES, saved] }],
        save_connection: { value: saved },
      });
      await p.page.locator("aside").getByRole("button", { name: "New connection" }).click();
      const form = p.page.locator("main form");
      await form.locator("input[name=name]").fill("Billing");
      await form.locator("input[name=database]").fill("billing");
      await form.locator("input[name=username]").fill("app");
      await form.locator("select[name=environment]").selectOption("staging");
      await form.locator("input[name=allow_apply]").check();
      await form.locator("input[name=database]").press("Enter");

      await expect.poll(async () => (await p.callsOf("save_connection")).length).toBe(1);
      expect((await p.callsOf("save_connection"))[0].args).toEqual({
        profile: {
          id: NIL_ID,
          name: "Billing",
          engine: "postgres",
          host: "localhost",
          port: 5432,
          database: "billing",
          username: "app",
          encrypt: true,
          trust_server_certificate: false,
          environment: "staging",
          allow_apply: true,
          query_timeout_seconds: 30,
        },
        password: null,
      });
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe("Billing");
      const entries = p.page.locator("aside .entry");
      expect(await entries.count()).toBe(3);
      expect(await entries.nth(2).getAttribute("aria-current")).toBe("true");
      expect((await p.callsOf("list_connections")).length).toBe(2);
    });

    it("sends null for a saved profile's untouched password, else the typed one", async () => {
      const p = await start({ ...withProfiles, save_connection: { value: REPORTING } });
      await p.page.locator("aside .entry").nth(1).click();
      const form = p.page.locator("main form");
      for (const typed of ["", "s3cret pass"]) {
        await p.page.getByRole("button", { name: "Edit" }).click();
        await form.locator("input[name=password]").fill(typed);
        await form.getByRole("button", { name: "Save" }).click();
        await expect.poll(() => form.count()).toBe(0);
      }
      expect((await p.callsOf("save_connection")).map((c) => c.args)).toEqual([
        { profile: REPORTING, password: null },
        { profile: REPORTING, password: "s3cret pass" },
      ]);
    });

    it("keeps a ticked allow box through production and saves it", async () => {
      const p = await start({ ...withProfiles, save_connection: { value: REPORTING } });
      await p.page.locator("aside .entry").nth(1).click();
      await p.page.getByRole("button", { name: "Edit" }).click();
      const form = p.page.locator("main form");
      expect(await form.locator("input[name=allow_apply]").isChecked()).toBe(true);
      expect(await form.textContent()).toContain(
        "Off by default. Scanning is always read-only; this is only about the Apply button.",
      );
      await form.locator("select[name=environment]").selectOption("production");
      const allow = form.locator("input[name=allow_apply]");
      expect(await allow.isDisabled()).toBe(true);
      expect(await allow.isChecked()).toBe(true);
      await form.getByRole("button", { name: "Save" }).click();
      await expect.poll(async () => (await p.callsOf("save_connection")).length).toBe(1);
      const args = (await p.callsOf("save_connection"))[0].args as { profile: ConnectionProfile };
      expect(args.profile).toEqual({ ...REPORTING, environment: "production" });
    });

    it("lets the browser's own validation stop an incomplete form", async () => {
      const p = await start(withProfiles);
      await p.page.locator("aside").getByRole("button", { name: "New connection" }).click();
      const form = p.page.locator("main form");
      const save = form.getByRole("button", { name: "Save" });
      await save.click();
      await form.locator("input[name=name]").fill("Billing");
      await form.locator("input[name=database]").fill("billing");
      await form.locator("input[name=username]").fill("app");
      for (const port of ["0", "65536", "54.5", ""]) {
        await form.locator("input[name=port]").fill(port);
        await save.click();
      }
      await form.locator("input[name=host]").fill("");
      await form.locator("input[name=port]").fill("5432");
      await save.click();
      expect(await p.callsOf("save_connection")).toEqual([]);
      expect(await form.locator("h2").textContent()).toBe("New connection");
    });

    it("keeps the editor and what was typed when the save fails, and shows the error", async () => {
      const p = await start({ ...withProfiles, save_connection: { error: "Give the connection a name." } });
      await p.page.locator("aside").getByRole("button", { name: "New connection" }).click();
      const form = p.page.locator("main form");
      await form.locator("input[name=name]").fill("   ");
      await form.locator("input[name=database]").fill("billing");
      await form.locator("input[name=username]").fill("app");
      await form.locator("input[name=password]").fill("pw");
      await form.getByRole("button", { name: "Save" }).click();

      // While the editor is open the error shows only in the sidebar's sign-in block.
      await expect.poll(() => p.page.locator("aside .red-line").textContent()).toBe("Give the connection a name.");
      expect(await p.page.locator("main .banner").count()).toBe(0);
      expect(await form.locator("input[name=database]").inputValue()).toBe("billing");
      expect(await form.locator("input[name=password]").inputValue()).toBe("pw");

      await form.getByRole("button", { name: "Cancel" }).click();
      const banner = p.page.locator("main .banner.error");
      expect(await banner.textContent()).toBe("Give the connection a name.");
      // Clicking the entry that is already selected keeps the error; another one clears it.
      await p.page.locator("aside .entry").nth(0).click();
      expect(await banner.count()).toBe(1);
      await p.page.locator("aside .entry").nth(1).click();
      expect(await banner.count()).toBe(0);
    });

    it("follows the typed name in an edit, and New connection starts the form afresh", async () => {
      const saved = { ...REPORTING, id: NEW_ID, name: "Billing" };
      const p = await start({
        list_connections: [{ value: PROFILES }, { value: [...PROFILES, saved] }],
        save_connection: { value: saved },
      });
      await p.page.getByRole("button", { name: "Edit" }).click();
      const form = p.page.locator("main form");
      expect(await form.locator("h2").textContent()).toBe(ORDERS.name);
      expect(await form.locator("input[name=password]").getAttribute("placeholder")).toBe("unchanged");
      expect(await form.locator("input[name=port]").inputValue()).toBe("1433");
      expect(await form.getByRole("button", { name: "Delete" }).count()).toBe(1);
      await form.locator("input[name=name]").fill("Orders renamed");
      expect(await form.locator("h2").textContent()).toBe("Orders renamed");
      expect(await p.page.locator("aside .entry .name").first().textContent()).toBe(ORDERS.name);
      await p.screenshot("edit-connection");

      await p.page.locator("aside").getByRole("button", { name: "New connection" }).click();
      expect(await form.locator("h2").textContent()).toBe("New connection");
      expect(await form.locator("input[name=name]").inputValue()).toBe("");
      expect(await form.locator("input[name=port]").inputValue()).toBe("5432");
      expect(await form.locator("select[name=engine]").inputValue()).toBe("postgres");
      expect(await form.getByRole("button", { name: "Delete" }).count()).toBe(0);

      await form.locator("input[name=name]").fill("Billing");
      await form.locator("input[name=database]").fill("billing");
      await form.locator("input[name=username]").fill("app");
      await form.getByRole("button", { name: "Save" }).click();
      await expect.poll(async () => (await p.callsOf("save_connection")).length).toBe(1);
      const args = (await p.callsOf("save_connection"))[0].args as { profile: ConnectionProfile };
      expect(args.profile.id).toBe(NIL_ID);
      await expect.poll(() => p.page.locator("aside .entry .name").allTextContents()).toEqual([
        ORDERS.name,
        REPORTING.name,
        "Billing",
      ]);
    });

    it("deletes the selected profile without asking and selects the first one left", async () => {
      const p = await start({
        list_connections: [{ value: PROFILES }, { value: [REPORTING] }, { value: [] }],
        delete_connection: { value: null },
      });
      await p.page.getByRole("button", { name: "Edit" }).click();
      await p.page.locator("main form").getByRole("button", { name: "Delete" }).click();
      await expect.poll(() => p.page.locator("aside .entry").count()).toBe(1);
      expect(await p.callsOf("delete_connection")).toEqual([
        { cmd: "delete_connection", args: { id: ORDERS.id } },
      ]);
      expect(await p.page.locator("aside .entry").first().getAttribute("aria-current")).toBe("true");
      expect(await p.page.locator("main h1").textContent()).toBe(REPORTING.name);
      expect(await p.page.locator("main h2").textContent()).toBe("Not scanned yet");

      await p.page.getByRole("button", { name: "Edit" }).click();
      await p.page.locator("main form").getByRole("button", { name: "Delete" }).click();
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe("Quarl Tunedesk");
    });

    it("leaves the editor in place when the delete fails", async () => {
      const p = await start({ ...withProfiles, delete_connection: { error: "write /x: denied" } });
      await p.page.getByRole("button", { name: "Edit" }).click();
      await p.page.locator("main form").getByRole("button", { name: "Delete" }).click();
      await expect.poll(async () => (await p.callsOf("delete_connection")).length).toBe(1);
      expect(await p.page.locator("main form h2").textContent()).toBe(ORDERS.name);
      expect(await p.page.locator("aside .entry").count()).toBe(2);
      expect(await p.page.locator("aside .red-line").count()).toBe(0);
    });

    it("cancels back to the findings view without saving", async () => {
      const p = await start(withProfiles);
      await p.page.getByRole("button", { name: "Edit" }).click();
      await p.page.locator("main form input[name=name]").fill("Changed");
      await p.page.getByRole("button", { name: "Cancel" }).click();
      expect(await p.page.locator("main h1").textContent()).toBe(ORDERS.name);
      expect(await p.callsOf("save_connection")).toEqual([]);
    });
  });

  // One error slot and one notice slot: a step that succeeds takes down the older error, one that
  // fails takes down the older notice.
  describe("messages of an earlier step", () => {
    const PASSWORD = "read password of “Orders — production”: no password is stored for this connection";

    it("a save that succeeds after a refused one leaves no error, in the pane or the sidebar", async () => {
      const p = await start({
        list_connections: [{ value: PROFILES }],
        save_connection: [{ error: "Give the connection a name." }, { value: REPORTING }],
      });
      await p.page.locator("aside .entry").nth(1).click();
      await p.page.getByRole("button", { name: "Edit" }).click();
      const form = p.page.locator("main form");
      await form.locator("input[name=name]").fill("   ");
      await form.getByRole("button", { name: "Save" }).click();
      const sidebarError = p.page.locator("aside .red-line");
      await expect.poll(() => sidebarError.textContent()).toBe("Give the connection a name.");

      await form.locator("input[name=name]").fill(REPORTING.name);
      await form.getByRole("button", { name: "Save" }).click();
      await expect.poll(() => form.count()).toBe(0);
      expect(await p.page.locator("main h1").textContent()).toBe(REPORTING.name);
      expect(await p.page.locator("main .banner").count()).toBe(0);
      expect(await sidebarError.count()).toBe(0);
    });

    it("deleting a connection takes down the error its test left", async () => {
      const p = await start({
        list_connections: [{ value: PROFILES }, { value: [REPORTING] }],
        test_connection: { error: PASSWORD },
        diagnose_connection: { value: null },
        delete_connection: { value: null },
      });
      await p.page.getByRole("button", { name: "Test" }).click();
      const sidebarError = p.page.locator("aside .red-line");
      await expect.poll(() => sidebarError.textContent()).toBe(PASSWORD);
      await p.page.getByRole("button", { name: "Edit" }).click();
      await p.page.locator("main form").getByRole("button", { name: "Delete" }).click();
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe(REPORTING.name);
      expect(await sidebarError.count()).toBe(0);
      expect(await p.page.locator("main .banner").count()).toBe(0);
    });

    it("a refused snapshot takes down the older notice; an opened one takes down the error", async () => {
      const refused = "read /home/dana/notes.json: not a Tunedesk snapshot";
      const p = await start({
        ...withProfiles,
        test_connection: { value: "Connected to SQL Server 16.0." },
        "plugin:dialog|open": { value: "/home/dana/notes.json" },
        analyse_snapshot_file: [{ error: refused }, { value: importedOutcome() }],
      });
      const main = p.page.locator("main");
      await main.getByRole("button", { name: "Test" }).click();
      const notice = main.locator(".banner.success");
      const error = main.locator(".banner.error");
      await expect.poll(() => notice.textContent()).toBe("Connected to SQL Server 16.0.");

      const open = p.page.locator("aside").getByRole("button", { name: "Open snapshot…" });
      await open.click();
      await expect.poll(() => error.textContent()).toBe(refused);
      expect(await notice.count()).toBe(0);

      await open.click();
      await expect.poll(() => main.locator("h1").textContent()).toBe("analytics");
      expect(await error.count()).toBe(0);
      expect(await notice.count()).toBe(0);
    });
  });

  describe("empty state", () => {
    it("asks for a choice when the selected connection is gone from a list read again", async () => {
      const p = await start({
        ...withProfiles,
        auth_sign_in: { value: { state: "signed_in", email: "dana@example.com", name: "Dana" } },
      });
      await p.page.locator("aside .entry").nth(1).click();
      await p.answer("list_connections", { value: [ORDERS] });
      await p.page.getByRole("button", { name: "Sign in with Quarl" }).click();
      const main = p.page.locator("main");
      await expect.poll(() => main.locator("h1").textContent()).toBe("No connection selected");
      expect(await main.locator("p").textContent()).toBe(
        "Add a database to scan, or open a snapshot collected on another machine.",
      );
      expect(await p.page.locator("aside .entry").count()).toBe(1);
      await p.screenshot("no-selection");
    });

    it("comes back as the welcome form after signing out, an opened snapshot included", async () => {
      const p = await start({
        ...withProfiles,
        "plugin:dialog|open": { value: "/x.json" },
        analyse_snapshot_file: { value: importedOutcome() },
        auth_status: { value: { state: "signed_in", email: "dana@example.com", name: "Dana" } },
        auth_sign_out: { value: null },
      });
      await p.page.locator("aside").getByRole("button", { name: "Open snapshot…" }).click();
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe("analytics");
      await p.page.getByRole("button", { name: "Sign out" }).click();
      await expect.poll(() => p.page.locator("main h1").textContent()).toBe("Quarl Tunedesk");
      expect(await p.page.locator("aside .entry").count()).toBe(0);
    });

    it("offers both ways to start from the welcome form", async () => {
      const p = await start({ "plugin:dialog|open": { value: null } });
      const main = p.page.locator("main");
      await main.getByRole("button", { name: "Open snapshot…" }).click();
      await expect.poll(async () => (await p.callsOf("plugin:dialog|open")).length).toBe(1);
      await main.getByRole("button", { name: "New connection" }).click();
      expect(await main.locator("form h2").textContent()).toBe("New connection");
    });
  });
});
