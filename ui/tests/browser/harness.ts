// Runs the built page in headless Chromium with a scripted stand-in installed as the native
// message handler, so the page's real bridge does the talking. The stand-in answers from a
// table and keeps a log of every call.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer, type Server } from "node:http";
import { delimiter, extname, join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import type { Diagnosis } from "../../src/lib/types";

export const UI_DIR = resolve(import.meta.dirname, "../..");
export const BUILD_DIR = join(UI_DIR, "build");
const REPO_DIR = resolve(UI_DIR, "..");
export const SCREENSHOT_DIR =
  process.env.TD_SCREENSHOT_DIR ?? join(REPO_DIR, "build", "artifacts", "screenshots");

/** One answer of the stand-in: a value, an error text, or held until the test releases it. */
export type Answer = { value: unknown } | { error: string } | { hold: true };
/** Per command, one answer, or a list given out in order whose last one repeats. */
export type AnswerTable = Record<string, Answer | Answer[]>;
export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function fixture(name: string): unknown {
  return JSON.parse(readFileSync(join(UI_DIR, "tests", "fixtures", name), "utf8"));
}

// The core's developer tool answers commands in the envelope the window's bridge uses; the
// build passes its path in, so the scenarios can take answers from the real command table.
const DEV_TOOL = process.env.TD_DEV_TOOL;
if (!DEV_TOOL && process.env.CI === "true") {
  throw new Error("TD_DEV_TOOL is not set: run these scenarios through ctest");
}

/** One command answered by the real command table, in a configuration folder of its own. */
export function coreAnswer(cmd: string, args: Record<string, unknown>): Answer {
  if (!DEV_TOOL) throw new Error("TD_DEV_TOOL is not set");
  const config = mkdtempSync(join(tmpdir(), "tunedesk-page-"));
  try {
    const run = spawnSync(DEV_TOOL, ["commands"], {
      input: JSON.stringify({ cmd, args }) + "\n",
      env: { ...process.env, TUNEDESK_CONFIG_DIR: config },
      encoding: "utf8",
    });
    if (run.status !== 0) throw new Error(`tunedesk-dev commands failed: ${run.stderr}`);
    const envelope = JSON.parse(run.stdout);
    return envelope.ok ? { value: envelope.value } : { error: envelope.error };
  } finally {
    rmSync(config, { recursive: true, force: true });
  }
}

const GOLDEN = join(REPO_DIR, "tests", "fixtures", "analysis");
let outcome: unknown;

/**
 * The outcome of an opened snapshot: the core's own answer to analyse_snapshot_file when its
 * tool is at hand, else the same records put together from its golden files.
 */
export function importedOutcome(): unknown {
  if (outcome === undefined) {
    const file = join(GOLDEN, "postgres.snapshot.json");
    if (DEV_TOOL) {
      const answer = coreAnswer("analyse_snapshot_file", { path: file });
      if (!("value" in answer)) throw new Error(`analyse_snapshot_file: ${JSON.stringify(answer)}`);
      outcome = answer.value;
    } else {
      outcome = {
        snapshot: JSON.parse(readFileSync(file, "utf8")),
        result: JSON.parse(readFileSync(join(GOLDEN, "postgres.analysis.json"), "utf8")),
        issues: [],
      };
    }
  }
  return structuredClone(outcome);
}

const DIAGNOSES = join(REPO_DIR, "tests", "fixtures", "troubleshoot", "diagnoses.txt");

/**
 * A diagnosis as the core writes it: one line of the golden file that the core's own test
 * checks against its diagnosis writer, named by its case ("D17").
 */
export function coreDiagnosis(name: string): Diagnosis {
  for (const line of readFileSync(DIAGNOSES, "utf8").split("\n")) {
    const json = line.indexOf(" {");
    if (json > 0 && line.slice(0, json) === name) return JSON.parse(line.slice(json + 1));
  }
  throw new Error(`no diagnosis ${name} in ${DIAGNOSES}`);
}

export const START_ANSWERS: AnswerTable = {
  auth_status: { value: { state: "signed_out", reason: null } },
  ai_is_configured: { value: false },
  ai_source: { value: "quarl_service" },
  list_connections: { value: [] },
  "plugin:app|version": { value: "0.1.3" },
  "plugin:updater|check": { value: null },
};

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
};

/**
 * The shell's policy for HTML answers: scripts from the page's own origin, and inline only
 * when their hash is listed, so a page that needs anything more fails here as it would there.
 */
function policyFor(html: string): string {
  const hashes = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map(
    (m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`,
  );
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data:",
    "connect-src 'self'",
  ].join("; ");
}

/** Serves the built folder on 127.0.0.1; a path that names no file gets index.html. */
export async function servePage(): Promise<{ url: string; close: () => Promise<void> }> {
  if (!existsSync(join(BUILD_DIR, "index.html"))) {
    throw new Error(`no built page in ${BUILD_DIR}: run npm run build first`);
  }
  const policy = policyFor(readFileSync(join(BUILD_DIR, "index.html"), "utf8"));
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = resolve(BUILD_DIR, "." + path);
    if (!file.startsWith(BUILD_DIR) || !existsSync(file) || path.endsWith("/")) {
      file = join(BUILD_DIR, "index.html");
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    res.writeHead(200, {
      "Content-Type": type,
      ...(type === "text/html" ? { "Content-Security-Policy": policy } : {}),
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  if (address === null || typeof address === "string") throw new Error("no server address");
  return {
    url: `http://127.0.0.1:${address.port}/`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

function findChromium(): string | null {
  const configured = process.env.TD_CHROMIUM;
  if (configured) return configured;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

export const chromiumPath = findChromium();
if (chromiumPath === null && process.env.CI === "true") {
  throw new Error("chromium is not installed (scripts/install-deps installs it); CI never skips these");
}

export async function launch(): Promise<Browser> {
  if (chromiumPath === null) throw new Error("chromium not found");
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // The machine has no network beyond loopback; keep Chromium from reaching out.
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

function installStandIn(answers: AnswerTable): void {
  type Entry = { value?: unknown; error?: string; hold?: true };
  const calls: { cmd: string; args: unknown }[] = [];
  const held: Record<string, (reply: string) => void> = {};
  const table: Record<string, Entry[]> = {};
  const set = (cmd: string, answer: Entry | Entry[]) => {
    table[cmd] = Array.isArray(answer) ? [...answer] : [answer];
  };
  for (const [cmd, answer] of Object.entries(answers)) set(cmd, answer as Entry | Entry[]);
  const envelope = (a: Entry) =>
    a.error !== undefined
      ? JSON.stringify({ ok: false, error: a.error })
      : JSON.stringify({ ok: true, value: a.value ?? null });
  const w = window as unknown as Record<string, unknown>;
  w.__td = {
    calls,
    set,
    held: () => Object.keys(held),
    release(cmd: string, answer: Entry) {
      const reply = held[cmd];
      delete held[cmd];
      reply(envelope(answer));
    },
  };
  w.webkit = {
    messageHandlers: {
      tunedesk: {
        postMessage(message: string): Promise<string> {
          const { cmd, args } = JSON.parse(message);
          calls.push({ cmd, args });
          const queue = table[cmd];
          const answer: Entry = queue
            ? queue.length > 1
              ? (queue.shift() as Entry)
              : queue[0]
            : { error: `no answer for ${cmd}` };
          if (answer.hold) return new Promise((reply) => (held[cmd] = reply));
          return Promise.resolve(envelope(answer));
        },
      },
    },
  };
}

type StandIn = {
  calls: Call[];
  set(cmd: string, answer: Answer | Answer[]): void;
  held(): string[];
  release(cmd: string, answer: Answer): void;
};

export class PageUnderTest {
  constructor(readonly page: Page) {}

  calls(): Promise<Call[]> {
    return this.page.evaluate(() => (window as unknown as { __td: StandIn }).__td.calls);
  }

  async callsOf(cmd: string): Promise<Call[]> {
    return (await this.calls()).filter((c) => c.cmd === cmd);
  }

  answer(cmd: string, answer: Answer | Answer[]): Promise<void> {
    return this.page.evaluate(([c, a]) => (window as unknown as { __td: StandIn }).__td.set(c, a), [
      cmd,
      answer,
    ] as const);
  }

  async release(cmd: string, answer: Answer): Promise<void> {
    await this.page.waitForFunction(
      (c) => (window as unknown as { __td: StandIn }).__td.held().includes(c),
      cmd,
    );
    await this.page.evaluate(
      ([c, a]) => (window as unknown as { __td: StandIn }).__td.release(c, a),
      [cmd, answer] as const,
    );
  }

  /** Waits until the start sequence has asked for the update check, its last step. */
  async started(): Promise<void> {
    await this.page.waitForFunction(() =>
      (window as unknown as { __td: StandIn }).__td.calls.some((c) => c.cmd === "plugin:updater|check"),
    );
  }

  clipboard(): Promise<string> {
    return this.page.evaluate(() => navigator.clipboard.readText());
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    await this.page.screenshot({ path: join(SCREENSHOT_DIR, `${name}.png`) });
  }
}

export async function openPage(
  browser: Browser,
  url: string,
  answers: AnswerTable,
): Promise<PageUnderTest> {
  // The clipboard is granted as the window grants it, so that tests can read back what was copied.
  const context = await browser.newContext({
    viewport: { width: 1280, height: 860 },
    permissions: ["clipboard-read", "clipboard-write"],
  });
  const page = await context.newPage();
  await page.addInitScript(installStandIn, { ...START_ANSWERS, ...answers });
  await page.goto(url);
  return new PageUnderTest(page);
}

/**
 * One served page and one Chromium for a test file's scenarios (neither where there is no
 * Chromium), closed after its last case. `open` gives a fresh page under the stand-in with `base`
 * answers overlaid by the case's own; `start` also waits for the start sequence.
 */
export function browserScenarios(base: AnswerTable = {}) {
  let browser: Browser;
  let server: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    if (chromiumPath === null) return;
    server = await servePage();
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const open = (answers: AnswerTable = {}) => openPage(browser, server.url, { ...base, ...answers });
  return {
    open,
    async start(answers: AnswerTable = {}): Promise<PageUnderTest> {
      const p = await open(answers);
      await p.started();
      return p;
    },
  };
}
