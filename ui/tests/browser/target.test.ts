import { describe, expect, it } from "vitest";
import {
  browserScenarios,
  chromiumPath,
  coreDiagnosis,
  fixture,
  importedOutcome,
} from "./harness";
import type { ConnectionProfile, IssueStatus, ScanOutcome } from "../../src/lib/types";

const NIL_ID = "00000000-0000-0000-0000-000000000000";
const PROFILES = fixture("connections.json") as ConnectionProfile[];
const [ORDERS, REPORTING] = PROFILES;

const { start } = browserScenarios({ list_connections: { value: PROFILES } });

/** The core's outcome of the fixture snapshot, as a scan of a connection that tracks its findings. */
function scanned(status: IssueStatus = "open"): ScanOutcome {
  const outcome = importedOutcome() as ScanOutcome;
  const at = outcome.snapshot.collected_at;
  outcome.issues = outcome.result.findings.map((f) => ({
    id: f.id,
    rule_id: f.rule_id,
    title: f.title,
    object: f.object,
    severity: f.severity,
    status,
    first_seen: at,
    last_seen: at,
    status_changed_at: at,
    came_back: false,
  }));
  return outcome;
}

const REFUSED = "connect to 10.0.0.12:6432: Connection refused (os error 111)";

describe.skipIf(chromiumPath === null)("target pane in the browser", () => {
  it("scans with Test and Scan held while collecting, then shows the server, the notes and the exports", async () => {
    const outcome = scanned();
    const p = await start({ run_scan: { hold: true } });
    await p.page.locator("aside .entry").nth(1).click();
    const main = p.page.locator("main");
    const scan = main.getByRole("button", { name: "Scan" });
    await scan.click();
    const busy = main.getByRole("button", { name: "Collecting…" });
    expect(await busy.isDisabled()).toBe(true);
    expect(await main.getByRole("button", { name: "Test" }).isDisabled()).toBe(true);
    expect(await main.getByRole("button", { name: "Edit" }).isDisabled()).toBe(false);
    expect(await p.callsOf("run_scan")).toEqual([{ cmd: "run_scan", args: { id: REPORTING.id } }]);

    await p.release("run_scan", { value: outcome });
    await expect.poll(() => scan.isDisabled()).toBe(false);
    expect(await main.locator(".subline").textContent()).toBe(
      `PostgreSQL · ${outcome.snapshot.server.version} · statistics cover 3 days`,
    );
    expect(await main.locator("h2").count()).toBe(0);
    // The first scan of the run says nothing, though the connection tracks issues.
    expect(await main.locator(".banner.success").count()).toBe(0);
    // Only the degraded note of the two is shown.
    const notes = main.locator(".banner.warning");
    expect(await notes.locator("> strong").textContent()).toBe("Some of the scan could not run.");
    expect(await notes.locator("li").count()).toBe(1);
    expect(await notes.locator("li").textContent()).toBe(
      "slow query statistics: pg_stat_statements is not installed, so there are no per-query timings to analyse. " +
        "Everything else in this scan still ran. CREATE EXTENSION pg_stat_statements; (also needs " +
        "shared_preload_libraries = 'pg_stat_statements' and a restart) Copy",
    );
    expect(await main.locator(".head button").allTextContents()).toEqual([
      "Test",
      "Edit",
      "Scan",
      "Export report",
      "Export to Excel",
      "Export snapshot",
    ]);

    await p.answer("run_scan", { value: outcome });
    await scan.click();
    await expect
      .poll(() => main.locator(".banner.success").textContent())
      .toBe("Scan complete. 0 issue(s) cleared since the last scan.");
    await p.screenshot("target-scanned");
  });

  it("keeps the server's full version string to one cut line, whole in its tooltip, beside one row of buttons", async () => {
    const outcome = scanned();
    const p = await start({ run_scan: { value: outcome } });
    await p.page.locator("aside .entry").nth(1).click();
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Scan" }).click();
    const subline = main.locator(".subline");
    const full = `PostgreSQL · ${outcome.snapshot.server.version} · statistics cover 3 days`;
    await expect.poll(() => subline.textContent()).toBe(full);
    expect(await subline.getAttribute("title")).toBe(full);
    const box = await subline.evaluate((e) => ({
      height: e.getBoundingClientRect().height,
      line: parseFloat(getComputedStyle(e).lineHeight),
      cut: e.scrollWidth > e.clientWidth,
    }));
    expect(box.height).toBeLessThan(box.line * 1.5);
    expect(box.cut).toBe(true);
    const tops = await main.locator(".head button").evaluateAll((buttons) =>
      buttons.map((b) => Math.round(b.getBoundingClientRect().top)),
    );
    expect(tops).toHaveLength(6);
    expect(new Set(tops).size).toBe(1);
    await p.screenshot("target-long-version");
  });

  it("keeps a scan's outcome under the connection it started on when another is selected meanwhile", async () => {
    const p = await start({ run_scan: { hold: true } });
    const entries = p.page.locator("aside .entry");
    await entries.nth(1).click();
    await p.page.locator("main").getByRole("button", { name: "Scan" }).click();
    await entries.nth(0).click();
    await p.release("run_scan", { value: scanned() });
    const main = p.page.locator("main");
    await expect.poll(() => main.getByRole("button", { name: "Scan" }).isDisabled()).toBe(false);
    expect(await main.locator("h2").textContent()).toBe("Not scanned yet");
    await entries.nth(1).click();
    expect(await main.locator(".head button").allTextContents()).toContain("Export report");
  });

  it("diagnoses a failed test with its exact text; without guidance the red banner stays", async () => {
    const p = await start({
      test_connection: [{ value: "Connected to PostgreSQL 15.6." }, { hold: true }],
      diagnose_connection: { value: null },
      run_scan: { error: "SQL Server login failed: Login failed for user “analyst”." },
    });
    await p.page.locator("aside .entry").nth(1).click();
    const main = p.page.locator("main");
    const test = main.getByRole("button", { name: "Test" });
    await test.click();
    const notice = main.locator(".banner.success");
    await expect.poll(() => notice.textContent()).toBe("Connected to PostgreSQL 15.6.");

    await test.click();
    expect(await main.getByRole("button", { name: "Connecting…" }).isDisabled()).toBe(true);
    expect(await test.isDisabled()).toBe(true);
    await p.release("test_connection", { error: REFUSED });
    const banner = main.locator(".banner.error");
    await expect.poll(() => banner.textContent()).toBe(REFUSED);
    expect(await p.callsOf("diagnose_connection")).toEqual([
      { cmd: "diagnose_connection", args: { id: REPORTING.id, error: REFUSED } },
    ]);
    // The failure takes down the notice of the test before it.
    expect(await notice.count()).toBe(0);
    expect(await main.getByRole("button", { name: "Scan" }).isDisabled()).toBe(false);

    // A failing diagnose_connection leaves the plain banner too.
    await p.answer("diagnose_connection", { error: "Command diagnose_connection is not built yet" });
    await main.getByRole("button", { name: "Scan" }).click();
    await expect.poll(() => banner.textContent()).toBe("SQL Server login failed: Login failed for user “analyst”.");
    await expect.poll(async () => (await p.callsOf("diagnose_connection")).length).toBe(2);
    expect(await notice.count()).toBe(0);
    expect(await main.locator("[aria-label='Connection help']").count()).toBe(0);
  });

  it("offers the local fix behind its confirmation and keeps the help when the fix fails", async () => {
    const help = coreDiagnosis("D17");
    if (help.script === null) throw new Error("D17 has a script");
    const refusedHere = "connect to db01.corp.local:1433: Connection refused (os error 111)";
    const declined = "The administrator prompt was declined, so nothing was changed.";
    const fixed = "TCP/IP is on for MSSQLSERVER at port 1433 and the service has restarted. Click Test.";
    const p = await start({
      test_connection: { error: refusedHere },
      diagnose_connection: { value: help },
      "plugin:dialog|message": [{ value: "Cancel" }, { value: "Continue" }],
      run_local_fix: [{ hold: true }, { value: fixed }],
    });
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Test" }).click();
    const section = main.locator("[aria-label='Connection help']");
    await expect.poll(() => section.locator("h3").textContent()).toBe(help.problem);
    expect(await main.locator(".banner.error").count()).toBe(0);
    expect(await section.locator(".detail").textContent()).toBe(help.detail);
    expect(await section.locator("ol li").allTextContents()).toEqual(help.steps);
    expect(await section.locator(".script .label").textContent()).toBe(help.script.label);
    expect(await section.locator(".script pre").textContent()).toBe(help.script.body);
    expect(await section.locator("details pre").textContent()).toBe(refusedHere);
    await p.screenshot("diagnosis-help");

    const copy = section.locator(".script").getByRole("button", { name: "Copy" });
    await copy.click();
    await expect.poll(() => p.clipboard()).toBe(help.script.body);
    expect(await section.locator(".script button").textContent()).toBe("Copied");

    const fix = section.getByRole("button", { name: "Fix it for me" });
    await fix.click();
    await expect.poll(async () => (await p.callsOf("plugin:dialog|message")).length).toBe(1);
    const box = {
      title: "Fix SQL Server configuration",
      message:
        "This changes SQL Server's configuration on this computer and restarts the SQL Server service. " +
        "Anything connected to it — including your ERP — is disconnected for a few seconds.\n\n" +
        "Windows will ask for administrator permission.",
      okLabel: "Continue",
      cancelLabel: "Cancel",
      kind: "warning",
    };
    expect((await p.callsOf("plugin:dialog|message"))[0].args).toEqual(box);
    await p.page.waitForTimeout(100);
    expect(await p.callsOf("run_local_fix")).toEqual([]);
    expect(await fix.isDisabled()).toBe(false);

    await fix.click();
    const waiting = section.getByRole("button", { name: "Waiting for the administrator prompt…" });
    await expect.poll(() => waiting.isDisabled()).toBe(true);
    expect(await p.callsOf("run_local_fix")).toEqual([
      { cmd: "run_local_fix", args: { id: ORDERS.id, fix: "enable_tcp" } },
    ]);
    await p.release("run_local_fix", { error: declined });
    await expect.poll(() => section.locator("details pre").textContent()).toBe(declined);
    expect(await section.locator("h3").textContent()).toBe(help.problem);
    expect(await fix.isDisabled()).toBe(false);

    await fix.click();
    await expect.poll(() => main.locator(".banner.success").textContent()).toBe(fixed);
    expect(await section.count()).toBe(0);
    expect(await main.locator(".banner.error").count()).toBe(0);
  });

  it("shows the help without its fix for the opened snapshot, and only what the diagnosis holds", async () => {
    const help = { ...coreDiagnosis("D15"), steps: [], script: null };
    const p = await start({
      test_connection: { error: "connect to localhost:1433: Connection refused (os error 111)" },
      diagnose_connection: { value: help },
      "plugin:dialog|open": { value: "/home/dana/analytics.json" },
      analyse_snapshot_file: { value: importedOutcome() },
    });
    const main = p.page.locator("main");
    const entries = p.page.locator("aside .entry");
    await p.page.locator("aside").getByRole("button", { name: "Open snapshot…" }).click();
    await expect.poll(() => entries.count()).toBe(3);
    await entries.nth(0).click();
    await main.getByRole("button", { name: "Test" }).click();
    const section = main.locator("[aria-label='Connection help']");
    await expect.poll(() => section.getByRole("button", { name: "Fix it for me" }).count()).toBe(1);
    expect(await section.locator("ol").count()).toBe(0);
    expect(await section.locator(".script").count()).toBe(0);

    // The opened snapshot's entry keeps the messages, so the help follows it there.
    await entries.nth(2).click();
    expect(await main.locator("h1").textContent()).toBe("analytics");
    expect(await section.locator("h3").textContent()).toBe(help.problem);
    expect(await section.getByRole("button").count()).toBe(0);
  });

  it("exports under the suggested names and says where each file went", async () => {
    const reportPath = "/home/dana/reporting-tune-desk.md";
    const csvPath = "/home/dana/reporting-issues.csv";
    const snapPath = "/home/dana/reporting-snapshot.json";
    const p = await start({
      run_scan: { value: scanned() },
      "plugin:dialog|save": [
        { value: null },
        { value: reportPath },
        { value: csvPath },
        { value: snapPath },
        { value: "/ro/reporting-issues.csv" },
        { value: reportPath },
      ],
      export_report: { value: null },
      export_findings_csv: [{ value: null }, { error: "write /ro/reporting-issues.csv: Permission denied (os error 13)" }],
      export_snapshot: { value: null },
    });
    await p.page.locator("aside .entry").nth(1).click();
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Scan" }).click();
    const report = main.getByRole("button", { name: "Export report" });
    await report.click();
    await expect.poll(async () => (await p.callsOf("plugin:dialog|save")).length).toBe(1);
    expect(await p.callsOf("export_report")).toEqual([]);

    const notice = main.locator(".banner.success");
    await report.click();
    await expect.poll(() => notice.textContent()).toBe(`Report written to ${reportPath}`);
    await main.getByRole("button", { name: "Export to Excel" }).click();
    await expect.poll(() => notice.textContent()).toBe(`Issue list written to ${csvPath} — opens in Excel.`);
    await main.getByRole("button", { name: "Export snapshot" }).click();
    await expect
      .poll(() => notice.textContent())
      .toBe(`Snapshot written to ${snapPath}. Analyse it on any machine — it needs no database connection.`);

    // A failed export shows its error and takes down the notice of the one before; the next
    // export that works takes the error down again.
    const error = main.locator(".banner.error");
    await main.getByRole("button", { name: "Export to Excel" }).click();
    await expect.poll(() => error.textContent()).toBe("write /ro/reporting-issues.csv: Permission denied (os error 13)");
    expect(await notice.count()).toBe(0);
    await main.getByRole("button", { name: "Export report" }).click();
    await expect.poll(() => notice.textContent()).toBe(`Report written to ${reportPath}`);
    expect(await error.count()).toBe(0);

    const saves = (await p.callsOf("plugin:dialog|save")).map((c) => c.args);
    expect(saves).toEqual([
      { defaultPath: "reporting-tune-desk.md", filters: [{ name: "Markdown", extensions: ["md"] }] },
      { defaultPath: "reporting-tune-desk.md", filters: [{ name: "Markdown", extensions: ["md"] }] },
      { defaultPath: "reporting-issues.csv", filters: [{ name: "CSV (Excel)", extensions: ["csv"] }] },
      { defaultPath: "reporting-snapshot.json", filters: [{ name: "Snapshot", extensions: ["json"] }] },
      { defaultPath: "reporting-issues.csv", filters: [{ name: "CSV (Excel)", extensions: ["csv"] }] },
      { defaultPath: "reporting-tune-desk.md", filters: [{ name: "Markdown", extensions: ["md"] }] },
    ]);
    const sent = (await p.calls()).filter((c) => c.cmd.startsWith("export_"));
    expect(sent).toEqual([
      { cmd: "export_report", args: { id: REPORTING.id, path: reportPath } },
      { cmd: "export_findings_csv", args: { id: REPORTING.id, path: csvPath } },
      { cmd: "export_snapshot", args: { id: REPORTING.id, path: snapPath } },
      { cmd: "export_findings_csv", args: { id: REPORTING.id, path: "/ro/reporting-issues.csv" } },
      { cmd: "export_report", args: { id: REPORTING.id, path: reportPath } },
    ]);
  });

  it("exports the opened snapshot's report and list under the nil id, and never its snapshot", async () => {
    const p = await start({
      "plugin:dialog|open": { value: "/home/dana/analytics.json" },
      analyse_snapshot_file: { value: importedOutcome() },
      "plugin:dialog|save": [{ value: "/tmp/a.md" }, { value: "/tmp/a.csv" }],
      export_report: { value: null },
      export_findings_csv: { value: null },
    });
    await p.page.locator("aside").getByRole("button", { name: "Open snapshot…" }).click();
    const main = p.page.locator("main");
    await expect.poll(() => main.locator("h1").textContent()).toBe("analytics");
    expect(await main.locator(".head button").allTextContents()).toEqual(["Export report", "Export to Excel"]);
    await main.getByRole("button", { name: "Export report" }).click();
    await expect.poll(() => main.locator(".banner.success").textContent()).toBe("Report written to /tmp/a.md");
    await main.getByRole("button", { name: "Export to Excel" }).click();
    await expect.poll(async () => (await p.callsOf("export_findings_csv")).length).toBe(1);
    expect((await p.callsOf("plugin:dialog|save")).map((c) => c.args.defaultPath)).toEqual([
      "analytics-tune-desk.md",
      "analytics-issues.csv",
    ]);
    expect((await p.calls()).filter((c) => c.cmd.startsWith("export_"))).toEqual([
      { cmd: "export_report", args: { id: NIL_ID, path: "/tmp/a.md" } },
      { cmd: "export_findings_csv", args: { id: NIL_ID, path: "/tmp/a.csv" } },
    ]);
  });

  it("copies the remedy with the profile's own account in it", async () => {
    const outcome = scanned();
    outcome.snapshot.notes.push({
      severity: "degraded",
      subject: "server statistics",
      detail: "The login may not read the monitoring views.",
      remedy: "GRANT pg_monitor TO your_role;",
    });
    const p = await start({ run_scan: { value: outcome } });
    await p.page.locator("aside .entry").nth(1).click();
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Scan" }).click();
    const item = main.locator(".banner.warning li").nth(1);
    await expect.poll(() => item.locator("code").textContent()).toBe("GRANT pg_monitor TO analyst;");
    const copy = item.getByRole("button", { name: "Copy" });
    expect(await copy.getAttribute("title")).toBe(
      "Copy, then run it as an administrator (for example in SSMS as sa) and scan again",
    );
    await copy.click();
    await expect.poll(() => p.clipboard()).toBe("GRANT pg_monitor TO analyst;");
  });
});
