import { beforeAll, describe, expect, it } from "vitest";
import { join } from "node:path";
import { browserScenarios, chromiumPath, coreAnswer, fixture, UI_DIR, type AnswerTable, type PageUnderTest } from "./harness";
import type { ConnectionProfile, Finding, IssueStatus, ScanOutcome } from "../../src/lib/types";

const { open } = browserScenarios();
let sqlServer: ScanOutcome;

beforeAll(async () => {
  if (chromiumPath === null) return;
  // The core's own answer for the SQL Server fixture: long statements, "-2" ids, fixes it will
  // not run and findings without any fix.
  const answer = coreAnswer("analyse_snapshot_file", {
    path: join(UI_DIR, "..", "tests", "fixtures", "analysis", "sql_server.snapshot.json"),
  });
  if (!("value" in answer)) throw new Error(`analyse_snapshot_file: ${JSON.stringify(answer)}`);
  sqlServer = answer.value as ScanOutcome;
});

const outcome = () => structuredClone(sqlServer);

/** Starts the page and opens `opened` as a snapshot file; copies land in window.__copied. */
async function openSnapshot(opened: unknown, answers: AnswerTable = {}): Promise<PageUnderTest> {
  const p = await open({
    "plugin:dialog|open": { value: "/snapshots/orders.json" },
    analyse_snapshot_file: { value: opened },
    ...answers,
  });
  await p.started();
  await p.page.evaluate(() => {
    const w = window as unknown as { __copied: string[] };
    w.__copied = [];
    navigator.clipboard.writeText = async (text: string) => void w.__copied.push(text);
  });
  await p.page.locator("main").getByRole("button", { name: "Open snapshot…" }).click();
  await p.page.locator("main article").first().waitFor();
  return p;
}

const card = (p: PageUnderTest, id: string) => p.page.locator(`[id="finding-${id}"] article`);
const openCards = (p: PageUnderTest) => p.page.locator("main article .head[aria-expanded=true]");

/** Waits for two frames, by which the windowed list has drawn the cards of a new scroll place. */
const frames = (p: PageUnderTest) =>
  p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

/** The length of the listed findings, as every drawn card tells it. */
async function listSize(p: PageUnderTest): Promise<number> {
  const sizes = await p.page
    .locator("main article")
    .evaluateAll((cards) => [...new Set(cards.map((c) => Number(c.getAttribute("aria-setsize"))))]);
  if (sizes.length !== 1) throw new Error(`cards disagree on the list's length: ${sizes.join(", ")}`);
  return sizes[0];
}

/**
 * Every listed finding's id in list order, gathered by scrolling the main area from the top to
 * the bottom: only the cards near the view exist at any one time.
 */
async function listedIds(p: PageUnderTest): Promise<string[]> {
  const ids: string[] = [];
  await p.page.evaluate(() => (document.querySelector("main") as HTMLElement).scrollTo({ top: 0 }));
  for (;;) {
    await frames(p);
    const seen = await p.page.locator("main article").evaluateAll((cards) =>
      cards.map((c) => [Number(c.getAttribute("aria-posinset")), c.parentElement?.id.replace(/^finding-/, "")] as const),
    );
    for (const [at, id] of seen) {
      if (ids[at - 1] !== undefined && ids[at - 1] !== id) throw new Error(`two cards at ${at}`);
      ids[at - 1] = id ?? "";
    }
    const done = await p.page.evaluate(() => {
      const main = document.querySelector("main") as HTMLElement;
      if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) return true;
      main.scrollBy({ top: main.clientHeight * 0.8 });
      return false;
    });
    if (done) break;
  }
  await p.page.evaluate(() => (document.querySelector("main") as HTMLElement).scrollTo({ top: 0 }));
  await frames(p);
  return Array.from(ids, (id) => id ?? "(missing)");
}

/** Scrolls the main area until the card of `id` is drawn, and gives it. */
async function reveal(p: PageUnderTest, id: string) {
  await p.page.evaluate(() => (document.querySelector("main") as HTMLElement).scrollTo({ top: 0 }));
  for (;;) {
    await frames(p);
    if ((await card(p, id).count()) === 1) break;
    const end = await p.page.evaluate(() => {
      const main = document.querySelector("main") as HTMLElement;
      if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1) return true;
      main.scrollBy({ top: main.clientHeight * 0.8 });
      return false;
    });
    if (end) throw new Error(`no card ${id} in the list`);
  }
  await card(p, id).scrollIntoViewIfNeeded();
  return card(p, id);
}

describe.skipIf(chromiumPath === null)("findings list in the browser", () => {
  it("shows an opened snapshot without progress, with chips for counts above 0, one card open at a time", async () => {
    const p = await openSnapshot(outcome());
    const main = p.page.locator("main");
    expect(await main.locator(".progress").count()).toBe(0);
    expect(await main.locator(".chip").allTextContents()).toEqual(["All 32", "High 14", "Medium 12", "Low 6"]);
    // Every finding is listed once, in the result's order, though not all are drawn at once.
    expect(await listSize(p)).toBe(32);
    expect(await main.locator("article").count()).toBeLessThan(32);
    const ids = await listedIds(p);
    expect(ids).toEqual(sqlServer.result.findings.map((f) => f.id));
    // The two findings whose ids differ only by the suffix are cards of their own.
    expect(ids).toContain("ab7eab84e3b8ad22");
    expect(ids).toContain("ab7eab84e3b8ad22-2");
    expect(await (await reveal(p, "ab7eab84e3b8ad22")).count()).toBe(1);
    expect(await (await reveal(p, "ab7eab84e3b8ad22-2")).count()).toBe(1);

    await (await reveal(p, "6aee7c05302d3bab")).locator(".head").click();
    await (await reveal(p, "81d462417aa03abd")).locator(".head").click();
    expect(await openCards(p).count()).toBe(1);
    expect(await card(p, "81d462417aa03abd").locator(".head").getAttribute("aria-expanded")).toBe("true");
    // The 122-character statement gets a block; the short items stay in the table, which comes first.
    const open = card(p, "81d462417aa03abd");
    expect(await open.locator(".evidence .label").allTextContents()).toEqual([
      "Share of database time",
      "Total time",
      "Executions",
      "Average per call",
      "Slowest call",
      "Pages read",
    ]);
    expect(await open.locator(".block .block-head span").allTextContents()).toEqual(["Statement"]);
    expect(await open.locator(".foot").textContent()).toBe("SLOW_QUERY · confidence: high");
    await p.screenshot("findings-open-card");

    await open.locator(".head").click();
    expect(await openCards(p).count()).toBe(0);

    await main.getByRole("button", { name: "High 14" }).click();
    expect(await listSize(p)).toBe(14);
    expect(await listedIds(p)).toEqual(
      sqlServer.result.findings.filter((f) => f.severity === "high").map((f) => f.id),
    );
    await main.getByLabel("Category").selectOption("maintenance");
    expect(await main.locator("article").count()).toBe(1);
    await main.getByLabel("Category").selectOption("schema");
    await main.getByRole("button", { name: "Low 6" }).click();
    expect(await main.locator(".nothing h2").textContent()).toBe("Nothing here");
    expect(await main.locator(".nothing p").textContent()).toBe("No findings match the current filter.");
  });

  it("says every rule ran clean for a snapshot without findings", async () => {
    const clean = outcome();
    clean.result.findings = [];
    clean.result.summary = { critical: 0, high: 0, medium: 0, low: 0, info: 0 };
    const p = await open({
      "plugin:dialog|open": { value: "/snapshots/clean.json" },
      analyse_snapshot_file: { value: clean },
    });
    await p.started();
    await p.page.locator("main").getByRole("button", { name: "Open snapshot…" }).click();
    const main = p.page.locator("main");
    await expect.poll(() => main.locator(".nothing p").textContent()).toBe("Every rule that could run, ran clean.");
    expect(await main.locator(".chip").allTextContents()).toEqual(["All 0"]);
  });

  it("keeps Apply off with its reason, and copies the fix untrimmed while showing it trimmed", async () => {
    const spaced = outcome();
    const fix = spaced.result.findings.find((f) => f.id === "d392a599acdacacc") as Finding;
    const sql = `\n  ${fix.remediation?.sql}\n\n`;
    if (fix.remediation) fix.remediation.sql = sql;
    const p = await openSnapshot(spaced);
    const c = await reveal(p, "d392a599acdacacc");
    await c.locator(".head").click();
    const apply = c.getByRole("button", { name: "Apply" });
    expect(await apply.isDisabled()).toBe(true);
    expect(await apply.getAttribute("title")).toBe("Select a connection first.");
    expect(await c.locator(".fix .note").textContent()).toBe("Select a connection first.");
    expect(await c.locator(".fix > pre").textContent()).toBe(sql.trim());

    await c.locator(".fix .copy").click();
    await expect.poll(() => c.locator(".fix .copy").textContent()).toBe("Copied");
    expect(await p.page.evaluate(() => (window as unknown as { __copied: string[] }).__copied)).toEqual([sql]);
    // After 1.6 s the button reads Copy again.
    await expect.poll(() => c.locator(".fix .copy").textContent(), { timeout: 3000 }).toBe("Copy");

    // A fix the app will not run has no Apply and says so.
    await c.locator(".head").click();
    const manual = await reveal(p, "6aee7c05302d3bab");
    await manual.locator(".head").click();
    expect(await manual.getByRole("button", { name: "Apply" }).count()).toBe(0);
    expect(await manual.locator(".fix .note").textContent()).toMatch(/^This one is not something the app will run for you/);
  });

  it("asks for an explanation with the finding unchanged, shows an error verbatim, retries, keeps the answer", async () => {
    const opened = outcome();
    const p = await openSnapshot(opened, {
      ai_source: { value: "own_key" },
      ai_is_configured: { value: true },
      ai_explain: [{ error: "Anthropic API: 529 Overloaded — “try later”" }, { hold: true }],
    });
    const c = await reveal(p, "81d462417aa03abd");
    await c.locator(".head").click();
    await c.getByRole("button", { name: "Ask Claude about this finding" }).click();
    await expect.poll(() => c.locator(".ask-error").textContent()).toBe("Anthropic API: 529 Overloaded — “try later”");

    const [first] = await p.callsOf("ai_explain");
    const finding = opened.result.findings.find((f) => f.id === "81d462417aa03abd");
    expect(first.args).toEqual({ finding, engine: "sql_server", includeSql: false });
    // The real command table reads the arguments the page sent; whatever it answers then, it is
    // not a refusal of them.
    const core = coreAnswer("ai_explain", first.args);
    expect("error" in core ? core.error : "").not.toMatch(/^invalid args/);

    await c.getByRole("button", { name: "Ask Claude about this finding" }).click();
    const busy = c.getByRole("button", { name: "Asking Claude…" });
    expect(await busy.isDisabled()).toBe(true);
    expect(await c.locator(".ask-error").count()).toBe(0);
    await p.release("ai_explain", { value: { answer: "Most of its time is spent reading.\nAdd the index." } });
    await expect.poll(() => c.locator(".answer").textContent()).toBe("Most of its time is spent reading.\nAdd the index.");
    expect(await c.locator(".ai h4").textContent()).toBe("Claude's read on this");

    await c.locator(".head").click();
    await c.locator(".head").click();
    expect(await c.locator(".answer").textContent()).toBe("Most of its time is spent reading.\nAdd the index.");
    expect(await c.getByRole("button", { name: /^Ask Claude/ }).count()).toBe(0);
    expect(await p.callsOf("ai_explain")).toHaveLength(2);
  });

  it("offers the sign-in instead of the explanation while signed out", async () => {
    const p = await openSnapshot(outcome(), { auth_sign_in: { hold: true } });
    const c = await reveal(p, "81d462417aa03abd");
    await c.locator(".head").click();
    await c.getByRole("button", { name: "Sign in with Quarl" }).click();
    await expect.poll(() => c.getByRole("button", { name: "Waiting for your browser…" }).count()).toBe(1);
  });

  it("puts a banner in place of a list that cannot be drawn; the rest of the page goes on", async () => {
    const broken = outcome() as unknown as { result: { findings: unknown[] } };
    broken.result.findings[3] = null;
    const p = await open({
      "plugin:dialog|open": { value: "/snapshots/broken.json" },
      analyse_snapshot_file: { value: broken },
      "plugin:dialog|save": { value: null },
    });
    await p.started();
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Open snapshot…" }).click();
    const banner = main.locator(".banner.error");
    await expect.poll(() => banner.locator("strong").textContent()).toBe("The findings could not be displayed.");
    expect(await banner.textContent()).toMatch(
      /^The findings could not be displayed\. \S.* — the scan itself worked: use Export report or Export to Excel to read them\.$/,
    );
    expect(await main.locator("h1").textContent()).toBe(sqlServer.snapshot.database);
    expect(await main.locator(".chip").count()).toBe(4);
    await p.screenshot("findings-broken");
    // The header's exports still answer: the report's save dialog opens.
    await main.getByRole("button", { name: "Export report" }).click();
    await expect.poll(async () => (await p.callsOf("plugin:dialog|save")).length).toBe(1);
    // The sidebar and the other views still answer.
    await p.page.locator("aside").getByRole("button", { name: "New connection" }).click();
    await expect.poll(() => main.locator("form").count()).toBe(1);
  });

  it("draws and filters 500 findings without a visible stall", async () => {
    const big = outcome();
    const base = big.result.findings;
    big.result.findings = Array.from({ length: 500 }, (_, i) => ({ ...base[i % base.length], id: `f${i}` }));
    const summary = { critical: 0, high: 0, medium: 0, low: 0, info: 0 };
    for (const f of big.result.findings) summary[f.severity] += 1;
    big.result.summary = summary;
    const p = await open({
      "plugin:dialog|open": { value: "/snapshots/big.json" },
      analyse_snapshot_file: { hold: true },
    });
    await p.started();
    await p.page.locator("main").getByRole("button", { name: "Open snapshot…" }).click();
    await p.page.waitForFunction(() => (window as unknown as { __td: { held(): string[] } }).__td.held().length > 0);

    // Timed inside the page, from the answer to the frame after the cards are there.
    const drawn = await p.page.evaluate(
      (value) =>
        new Promise<number>((done) => {
          const t0 = performance.now();
          const w = window as unknown as { __td: { release(c: string, a: unknown): void } };
          w.__td.release("analyse_snapshot_file", { value });
          const wait = () =>
            document.querySelector("main article")?.getAttribute("aria-setsize") === "500"
              ? requestAnimationFrame(() => done(performance.now() - t0))
              : requestAnimationFrame(wait);
          wait();
        }),
      big,
    );
    const filtered = await p.page.evaluate(
      () =>
        new Promise<number>((done) => {
          const chip = [...document.querySelectorAll<HTMLButtonElement>("main .chip")].find((b) =>
            b.textContent?.startsWith("Low"),
          );
          const want = Number(chip?.textContent?.split(" ")[1]);
          const t0 = performance.now();
          chip?.click();
          const wait = () =>
            document.querySelector("main article")?.getAttribute("aria-setsize") === String(want)
              ? requestAnimationFrame(() => done(performance.now() - t0))
              : requestAnimationFrame(wait);
          wait();
        }),
    );
    // Measured, not held to a target here: the figure goes into the run's output.
    console.log(`500 findings: drawn in ${drawn.toFixed(0)} ms, filtered in ${filtered.toFixed(0)} ms`);
    expect(await listSize(p)).toBe(summary.low);
    expect(await p.page.locator("main article:not(.sev-low)").count()).toBe(0);
  });
});

describe.skipIf(chromiumPath === null)("tracked issues in the browser", () => {
  const PROFILES = fixture("connections.json") as ConnectionProfile[];
  const ORDERS = PROFILES[0];

  /** The fixture's outcome as a scan of a connection that tracks each finding as an issue. */
  function scanned(status: (id: string, i: number) => IssueStatus = () => "open"): ScanOutcome {
    const o = outcome();
    const at = o.snapshot.collected_at;
    o.issues = o.result.findings.map((f, i) => ({
      id: f.id,
      rule_id: f.rule_id,
      title: f.title,
      object: f.object,
      severity: f.severity,
      status: status(f.id, i),
      first_seen: at,
      last_seen: at,
      status_changed_at: at,
      came_back: false,
    }));
    return o;
  }

  const withStatus = (o: ScanOutcome, id: string, status: IssueStatus) =>
    o.issues.map((i) => (i.id === id ? { ...i, status, came_back: false } : i));

  async function scan(o: ScanOutcome, answers: AnswerTable = {}): Promise<PageUnderTest> {
    const p = await open({
      list_connections: { value: PROFILES },
      run_scan: { value: o },
      ...answers,
    });
    await p.started();
    await p.page.locator("main").getByRole("button", { name: "Scan" }).click();
    await p.page.locator("main .progress").waitFor();
    return p;
  }

  it("marks an issue fixed, then opens and scrolls to the next one; came back wins over the label", async () => {
    const ids = sqlServer.result.findings.map((f) => f.id);
    const o = scanned();
    o.issues[2] = { ...o.issues[2], came_back: true };
    o.issues[3] = { ...o.issues[3], status: "ignored", came_back: true };
    const p = await scan(o, { set_issue_status: { value: withStatus(o, ids[0], "fixed") } });
    const main = p.page.locator("main");
    expect(await main.locator(".progress .dealt").textContent()).toBe("1 of 32 issues dealt with");
    expect(await main.locator(".progress .breakdown").textContent()).toBe(
      "31 to do · 0 marked fixed · 0 cleared · 1 ignored",
    );
    expect(await main.locator("[role=progressbar]").getAttribute("aria-valuenow")).toBe("3");
    const mark = card(p, ids[2]).locator(".mark");
    expect(await mark.textContent()).toBe("Came back");
    expect(await mark.getAttribute("title")).toBe("Marked fixed or cleared before, but this scan found it again");

    await main.getByRole("button", { name: "Start with the next issue" }).click();
    expect(await card(p, ids[0]).locator(".head").getAttribute("aria-expanded")).toBe("true");
    await card(p, ids[0]).getByRole("button", { name: "Mark as fixed" }).click();
    await expect.poll(() => card(p, ids[1]).locator(".head").getAttribute("aria-expanded")).toBe("true");
    expect(await p.callsOf("set_issue_status")).toEqual([
      { cmd: "set_issue_status", args: { id: ORDERS.id, issueId: ids[0], status: "fixed" } },
    ]);
    // The fixed one has left the To do list; exactly one card is open.
    expect(await listSize(p)).toBe(30);
    expect(await card(p, ids[0]).count()).toBe(0);
    expect(await openCards(p).count()).toBe(1);
    const gap = async () =>
      p.page.evaluate((id) => {
        const el = document.getElementById(`finding-${id}`) as HTMLElement;
        return Math.abs(el.getBoundingClientRect().top - (document.querySelector("main") as HTMLElement).getBoundingClientRect().top);
      }, ids[1]);
    // Below the progress block and the filters at first, its top meets the scroller's.
    await expect.poll(gap, { timeout: 3000 }).toBeLessThan(4);
    await p.screenshot("findings-tracked");

    // On the Ignored tab the next issue switches back to To do.
    await main.getByRole("tab", { name: /^Ignored/ }).click();
    expect(await main.locator("article").count()).toBe(1);
    await main.getByRole("button", { name: "Start with the next issue" }).click();
    expect(await main.getByRole("tab", { name: /^To do/ }).getAttribute("aria-selected")).toBe("true");
    expect(await card(p, ids[1]).locator(".head").getAttribute("aria-expanded")).toBe("true");
  });

  it("marking the last open issue leaves no card open and says to scan again", async () => {
    const ids = sqlServer.result.findings.map((f) => f.id);
    const last = ids[5];
    const o = scanned((id) => (id === last ? "open" : "fixed"));
    const p = await scan(o, {
      set_issue_status: [{ value: withStatus(o, last, "fixed") }],
      "plugin:dialog|open": { value: "/snapshots/orders.json" },
      analyse_snapshot_file: { value: outcome() },
    });
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Start with the next issue" }).click();
    await card(p, last).getByRole("button", { name: "Mark as fixed" }).click();
    await expect.poll(() => main.locator(".progress .done").textContent()).toBe(
      "Nothing left to do — scan again to confirm the fixes.",
    );
    expect(await openCards(p).count()).toBe(0);
    expect(await main.getByRole("button", { name: "Start with the next issue" }).count()).toBe(0);
    expect(await main.locator(".nothing p").textContent()).toBe(
      "Nothing left to do. Scan again to confirm the fixes cleared.",
    );
    // No filter bar on the Cleared tab, and nothing cleared yet.
    await main.getByRole("tab", { name: /^Cleared/ }).click();
    expect(await main.locator(".filters").count()).toBe(0);
    expect(await main.locator(".nothing h2").textContent()).toBe("Nothing cleared yet");

    // The tab survives opening a file; an entry without issues then has every finding, and still
    // no filter bar while the tab is on Cleared.
    await p.page.locator("aside").getByRole("button", { name: "Open snapshot…" }).click();
    await expect.poll(() => listSize(p).catch(() => 0)).toBe(32);
    expect(await main.locator(".progress").count()).toBe(0);
    expect(await main.locator(".filters").count()).toBe(0);
  });

  it("shows a refused status change in the error banner and leaves the list as it was", async () => {
    const ids = sqlServer.result.findings.map((f) => f.id);
    const p = await scan(scanned(), {
      set_issue_status: { error: "That issue is not in this connection's list. Scan again." },
    });
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Start with the next issue" }).click();
    await card(p, ids[0]).getByRole("button", { name: "Ignore" }).click();
    await expect.poll(() => main.locator(".banner.error").textContent()).toBe(
      "That issue is not in this connection's list. Scan again.",
    );
    expect(await main.locator(".progress .dealt").textContent()).toBe("0 of 32 issues dealt with");
    expect(await card(p, ids[0]).locator(".head").getAttribute("aria-expanded")).toBe("true");
  });
});

describe.skipIf(chromiumPath === null)("a large findings list in the browser", () => {
  const PROFILES = fixture("connections.json") as ConnectionProfile[];
  const LARGE = 20000;
  // The viewport holds about fifteen closed cards; the list draws those and a few around them.
  const DRAWN_AT_MOST = 60;

  // The fixture's findings repeated, each with an id of its own; built the same way here and in
  // the page, which gets only the fixture and builds the large answer itself.
  const base = () => sqlServer.result.findings;
  const largeIds = (keep: (f: Finding) => boolean = () => true) =>
    Array.from({ length: LARGE }, (_, i) => ({ f: base()[i % base().length], id: `f${i}` }))
      .filter(({ f }) => keep(f))
      .map(({ id }) => id);

  /**
   * Answers the held `cmd` with the fixture's outcome grown to 20,000 findings; with `fixedBelow`
   * it tracks one issue per finding, those before that position marked fixed. `issuesOnly`
   * answers with the issue list alone, as set_issue_status does.
   */
  async function releaseLarge(p: PageUnderTest, cmd: string, fixedBelow: number | null, issuesOnly = false) {
    await p.page.waitForFunction((c) => (window as unknown as { __td: { held(): string[] } }).__td.held().includes(c), cmd);
    await p.page.evaluate(
      ([o, n, fixedBelow, issuesOnly, cmd]) => {
        const from = o.result.findings;
        const findings = Array.from({ length: n }, (_, i) => ({ ...from[i % from.length], id: `f${i}` }));
        const summary = { critical: 0, high: 0, medium: 0, low: 0, info: 0 };
        for (const f of findings) summary[f.severity] += 1;
        const at = o.snapshot.collected_at;
        const issues =
          fixedBelow === null
            ? []
            : findings.map((f, i) => ({
                id: f.id,
                rule_id: f.rule_id,
                title: f.title,
                object: f.object,
                severity: f.severity,
                status: i < fixedBelow ? "fixed" : "open",
                first_seen: at,
                last_seen: at,
                status_changed_at: at,
                came_back: false,
              }));
        const value = issuesOnly ? issues : { ...o, result: { ...o.result, findings, summary }, issues };
        (window as unknown as { __td: { release(c: string, a: unknown): void } }).__td.release(cmd, { value });
      },
      [outcome(), LARGE, fixedBelow, issuesOnly, cmd] as const,
    );
  }

  async function openLarge(answers: AnswerTable = {}): Promise<PageUnderTest> {
    const p = await open({
      "plugin:dialog|open": { value: "/snapshots/large.json" },
      analyse_snapshot_file: { hold: true },
      ...answers,
    });
    await p.started();
    await p.page.locator("main").getByRole("button", { name: "Open snapshot…" }).click();
    await releaseLarge(p, "analyse_snapshot_file", null);
    await expect.poll(() => listSize(p).catch(() => 0), { timeout: 10000 }).toBe(LARGE);
    return p;
  }

  const drawnCards = (p: PageUnderTest) => p.page.locator("main article").count();

  /** The drawn cards' places in the list and ids, in the order they stand in the page. */
  const drawn = (p: PageUnderTest) =>
    p.page
      .locator("main article")
      .evaluateAll((cards) =>
        cards
          .map((c) => ({ at: Number(c.getAttribute("aria-posinset")), id: c.parentElement?.id.replace(/^finding-/, "") }))
          .sort((a, b) => a.at - b.at),
      );

  const scrollMain = (p: PageUnderTest, to: "top" | "middle" | "bottom") =>
    p.page.evaluate((to) => {
      const main = document.querySelector("main") as HTMLElement;
      const top = to === "top" ? 0 : to === "middle" ? main.scrollHeight / 2 : main.scrollHeight;
      main.scrollTo({ top });
    }, to);

  it("draws only the cards near the view, and the filters and Settings work on the whole list", async () => {
    const p = await openLarge();
    const main = p.page.locator("main");
    const count = (keep: (f: Finding) => boolean) => largeIds(keep).length;
    expect(await drawnCards(p)).toBeLessThanOrEqual(DRAWN_AT_MOST);
    expect((await drawn(p))[0]).toEqual({ at: 1, id: "f0" });
    expect(await main.locator(".chip").allTextContents()).toEqual([
      `All ${LARGE}`,
      `High ${count((f) => f.severity === "high")}`,
      `Medium ${count((f) => f.severity === "medium")}`,
      `Low ${count((f) => f.severity === "low")}`,
    ]);

    // The far end of the list is there to scroll to, in the result's order.
    await scrollMain(p, "bottom");
    await frames(p);
    await expect.poll(async () => (await drawn(p)).at(-1)).toEqual({ at: LARGE, id: `f${LARGE - 1}` });
    expect(await drawnCards(p)).toBeLessThanOrEqual(DRAWN_AT_MOST);
    await scrollMain(p, "top");

    const low = largeIds((f) => f.severity === "low");
    await main.getByRole("button", { name: `Low ${low.length}` }).click();
    await expect.poll(() => listSize(p)).toBe(low.length);
    expect(await main.locator("article:not(.sev-low)").count()).toBe(0);
    expect((await drawn(p)).map((c) => c.id)).toEqual(low.slice(0, await drawnCards(p)));
    await scrollMain(p, "bottom");
    await expect.poll(async () => (await drawn(p)).at(-1)).toEqual({ at: low.length, id: low.at(-1) });

    const maintenanceHigh = largeIds((f) => f.severity === "high" && f.category === "maintenance");
    await main.getByRole("button", { name: /^High / }).click();
    await main.getByLabel("Category").selectOption("maintenance");
    await expect.poll(() => listSize(p)).toBe(maintenanceHigh.length);
    expect(await drawnCards(p)).toBeLessThanOrEqual(DRAWN_AT_MOST);

    // Settings and back: the filters stay, and the list is drawn again just as small.
    await p.page.locator("aside").getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => drawnCards(p)).toBe(0);
    await main.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => listSize(p).catch(() => 0)).toBe(maintenanceHigh.length);
    expect(await drawnCards(p)).toBeLessThanOrEqual(DRAWN_AT_MOST);

    await main.getByRole("button", { name: `All ${LARGE}` }).click();
    await main.getByLabel("Category").selectOption("all");
    await expect.poll(() => listSize(p)).toBe(LARGE);
  });

  it("counts the tabs over the whole list and brings the next issue far down to the top", async () => {
    const FIXED = 15000;
    const p = await open({
      list_connections: { value: PROFILES },
      run_scan: { hold: true },
      set_issue_status: { hold: true },
    });
    await p.started();
    const main = p.page.locator("main");
    await main.getByRole("button", { name: "Scan" }).click();
    await releaseLarge(p, "run_scan", FIXED);
    await main.locator(".progress").waitFor();
    expect(await main.locator(".progress .dealt").textContent()).toBe(`${FIXED} of ${LARGE} issues dealt with`);
    expect(await main.getByRole("tab").allTextContents()).toEqual([
      `To do ${LARGE - FIXED}`,
      `Marked fixed ${FIXED}`,
      "Cleared 0",
      "Ignored 0",
      `All ${LARGE}`,
    ]);
    expect(await listSize(p)).toBe(LARGE - FIXED);
    expect((await drawn(p))[0]).toEqual({ at: 1, id: `f${FIXED}` });
    await main.getByRole("tab", { name: /^Marked fixed/ }).click();
    await expect.poll(() => listSize(p)).toBe(FIXED);
    await main.getByRole("tab", { name: /^All/ }).click();
    await expect.poll(() => listSize(p)).toBe(LARGE);

    // On the All tab the first open issue is the 15,001st card, far below the drawn ones.
    const gap = (id: string) =>
      p.page.evaluate((id) => {
        const el = document.getElementById(`finding-${id}`);
        if (el === null) return Number.POSITIVE_INFINITY;
        return Math.abs(el.getBoundingClientRect().top - (document.querySelector("main") as HTMLElement).getBoundingClientRect().top);
      }, id);
    await main.getByRole("button", { name: "Start with the next issue" }).click();
    await expect.poll(() => gap(`f${FIXED}`), { timeout: 5000 }).toBeLessThan(4);
    const next = card(p, `f${FIXED}`);
    expect(await next.getAttribute("aria-posinset")).toBe(String(FIXED + 1));
    expect(await next.locator(".head").getAttribute("aria-expanded")).toBe("true");
    expect(await drawnCards(p)).toBeLessThanOrEqual(DRAWN_AT_MOST);
    await p.screenshot("findings-large-next");

    // Marked fixed, it hands over to the one after it, which comes to the top in its turn.
    await next.getByRole("button", { name: "Mark as fixed" }).click();
    await releaseLarge(p, "set_issue_status", FIXED + 1, true);
    await expect.poll(() => card(p, `f${FIXED + 1}`).locator(".head").getAttribute("aria-expanded")).toBe("true");
    await expect.poll(() => gap(`f${FIXED + 1}`), { timeout: 5000 }).toBeLessThan(4);
    expect(await main.locator(".progress .dealt").textContent()).toBe(`${FIXED + 1} of ${LARGE} issues dealt with`);
    expect(await openCards(p).count()).toBe(1);
  });

  it("keeps an opened card open, with its answer, while it scrolls out of view and back", async () => {
    const p = await openLarge({
      ai_source: { value: "own_key" },
      ai_is_configured: { value: true },
      ai_explain: { value: { answer: "Most of its time is spent reading." } },
    });
    const c = card(p, "f1");
    await c.locator(".head").click();
    await c.getByRole("button", { name: "Ask Claude about this finding" }).click();
    await expect.poll(() => c.locator(".answer").textContent()).toBe("Most of its time is spent reading.");

    await scrollMain(p, "middle");
    await expect.poll(() => c.count()).toBe(0);
    expect(await openCards(p).count()).toBe(0);
    await scrollMain(p, "top");
    await expect.poll(() => c.count()).toBe(1);
    expect(await c.locator(".head").getAttribute("aria-expanded")).toBe("true");
    expect(await c.locator(".answer").textContent()).toBe("Most of its time is spent reading.");
    expect(await c.getByRole("button", { name: /^Ask Claude/ }).count()).toBe(0);
    expect(await p.callsOf("ai_explain")).toHaveLength(1);

    // Filtered out and back, it is a card that left the list: still the open one, without the answer.
    const severity = base()[1].severity;
    const other = (["high", "medium", "low"] as const).find((s) => s !== severity) as string;
    await p.page.locator("main").getByRole("button", { name: new RegExp(`^${other}`, "i") }).click();
    await expect.poll(() => c.count()).toBe(0);
    await p.page.locator("main").getByRole("button", { name: `All ${LARGE}` }).click();
    await expect.poll(() => c.count()).toBe(1);
    expect(await c.locator(".head").getAttribute("aria-expanded")).toBe("true");
    expect(await c.locator(".answer").count()).toBe(0);
    expect(await c.getByRole("button", { name: "Ask Claude about this finding" }).count()).toBe(1);
  });
});
