import { DEFAULT_PORTS, NIL_ID, engineLabel } from "./constants";
import type { ConnectionProfile, Engine } from "./types";

/** What "New connection" opens the editor with. */
export function newProfile(): ConnectionProfile {
  return {
    id: NIL_ID,
    name: "",
    engine: "postgres",
    host: "localhost",
    port: DEFAULT_PORTS.postgres,
    database: "",
    username: "",
    encrypt: true,
    trust_server_certificate: false,
    environment: "production",
    allow_apply: false,
    query_timeout_seconds: 30,
  };
}

/**
 * The port after the engine changes: it follows the engine only while it still holds the
 * old engine's default, so a port the user typed survives the switch.
 */
export function portAfterEngineChange(port: number | null, from: Engine, to: Engine): number | null {
  return port === DEFAULT_PORTS[from] ? DEFAULT_PORTS[to] : port;
}

/** The form's password goes to the core as null when nothing was typed: the stored one stays. */
export function passwordArgument(typed: string | undefined): string | null {
  return typed === undefined || typed === "" ? null : typed;
}

/** The sub-line of a sidebar entry. The trailing blank separates it from the "prod" mark. */
export function sidebarSubline(profile: ConnectionProfile): string {
  return `${engineLabel(profile.engine)} · ${profile.host} `;
}

/** The target pane's sub-line for a profile the page holds no outcome for. */
export function profileAddress(profile: ConnectionProfile): string {
  return `${engineLabel(profile.engine)} · ${profile.host}:${profile.port}/${profile.database}`;
}

export function offlineBadgeText(daysRemaining: number | null | undefined): string {
  return `Working offline · ${daysRemaining ?? ""} days left`;
}

export function versionLabel(version: string): string {
  return version === "" ? "" : `v${version}`;
}
