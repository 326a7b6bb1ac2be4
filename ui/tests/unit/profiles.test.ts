import { describe, expect, it } from "vitest";
import { categoryLabel, engineLabel } from "../../src/lib/constants";
import {
  offlineBadgeText,
  passwordArgument,
  portAfterEngineChange,
  profileAddress,
  sidebarSubline,
  versionLabel,
} from "../../src/lib/profiles";
import type { ConnectionProfile, Engine } from "../../src/lib/types";

describe("portAfterEngineChange", () => {
  it.each<[number | null, Engine, Engine, number | null]>([
    [5432, "postgres", "sql_server", 1433],
    [1433, "sql_server", "postgres", 5432],
    [6432, "postgres", "sql_server", 6432],
    [6432, "sql_server", "postgres", 6432],
    // A port equal to the other engine's default was typed, so it stays too.
    [1433, "postgres", "sql_server", 1433],
    [null, "postgres", "sql_server", null],
    [5432, "postgres", "postgres", 5432],
  ])("port %s on %s switched to %s gives %s", (port, from, to, expected) => {
    expect(portAfterEngineChange(port, from, to)).toBe(expected);
  });
});

describe("passwordArgument", () => {
  it.each<[string | undefined, string | null]>([
    [undefined, null],
    ["", null],
    [" ", " "],
    ["s3cret", "s3cret"],
  ])("%j is sent as %j", (typed, sent) => {
    expect(passwordArgument(typed)).toBe(sent);
  });
});

describe("display texts", () => {
  const profile: ConnectionProfile = {
    id: "6f1c2b9e-8d4a-4c1e-9a57-3b2f0e6d7c81",
    name: "Orders",
    engine: "sql_server",
    host: "db01.corp.local",
    port: 1433,
    database: "orders",
    username: "sa",
    encrypt: true,
    trust_server_certificate: false,
    environment: "production",
    allow_apply: false,
    query_timeout_seconds: 30,
  };

  it("shows the engine and host in the sidebar, without the port", () => {
    expect(sidebarSubline(profile)).toBe("SQL Server · db01.corp.local ");
    expect(sidebarSubline({ ...profile, engine: "postgres" })).toBe("PostgreSQL · db01.corp.local ");
  });

  it("shows the full address of a profile not scanned yet", () => {
    expect(profileAddress(profile)).toBe("SQL Server · db01.corp.local:1433/orders");
  });

  it.each([
    [5, "Working offline · 5 days left"],
    [0, "Working offline · 0 days left"],
    [null, "Working offline ·  days left"],
    [undefined, "Working offline ·  days left"],
  ])("offline badge for %s days", (days, text) => {
    expect(offlineBadgeText(days)).toBe(text);
  });

  it.each([
    ["0.1.3", "v0.1.3"],
    ["", ""],
  ])("version %j reads %j", (version, text) => {
    expect(versionLabel(version)).toBe(text);
  });

  it.each([
    ["postgres", "PostgreSQL"],
    ["sql_server", "SQL Server"],
    ["oracle", ""],
    ["toString", ""],
  ])("engine label of %s", (engine, label) => {
    expect(engineLabel(engine)).toBe(label);
  });

  it.each([
    ["query_design", "Query design"],
    ["concurrency", "Concurrency"],
    ["constructor", ""],
  ])("category label of %s", (category, label) => {
    expect(categoryLabel(category)).toBe(label);
  });
});
