import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BUILD_DIR } from "./harness";

describe("the built page", () => {
  const html = readFileSync(join(BUILD_DIR, "index.html"), "utf8");

  it("starts from exactly one inline script, which boots the entry module", () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    const [, attributes, body] = scripts[0];
    expect(attributes).not.toMatch(/src=/);
    const entry = body.match(/import\("\/(_app\/immutable\/entry\/[^"]+\.js)"\)/)?.[1];
    expect(entry).toBeDefined();
    expect(readFileSync(join(BUILD_DIR, entry as string), "utf8")).toMatch(/export\s*\{[^}]*\bstart\b/);
  });

  it("is an English UTF-8 document titled for the product", () => {
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="utf-8" \/>/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1" \/>/);
    expect(html).toMatch(/<title>Quarl Tunedesk<\/title>/);
  });

  it("links only files that exist in the build", () => {
    const links = [...html.matchAll(/(?:href="|import\(")\/([^"]+)"/g)].map((m) => m[1]);
    expect(links.length).toBeGreaterThan(1);
    for (const link of links) expect(existsSync(join(BUILD_DIR, link)), link).toBe(true);
  });

  it("carries a build stamp of digits", () => {
    const stamp = JSON.parse(readFileSync(join(BUILD_DIR, "_app", "version.json"), "utf8"));
    expect(Object.keys(stamp)).toEqual(["version"]);
    expect(stamp.version).toMatch(/^\d+$/);
  });

  it("keeps every other file under _app", () => {
    expect(readdirSync(BUILD_DIR).sort()).toEqual(["_app", "index.html"]);
  });
});
