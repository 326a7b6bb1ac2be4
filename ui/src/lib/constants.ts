import type { Category, Engine, Severity } from "./types";

export const ENGINE_LABELS: Record<Engine, string> = {
  sql_server: "SQL Server",
  postgres: "PostgreSQL",
};

export const DEFAULT_PORTS: Record<Engine, number> = {
  sql_server: 1433,
  postgres: 5432,
};

export const CATEGORY_LABELS: Record<Category, string> = {
  indexing: "Indexing",
  query_design: "Query design",
  maintenance: "Maintenance",
  configuration: "Configuration",
  schema: "Schema",
  concurrency: "Concurrency",
};

export const SEVERITY_ORDER: readonly Severity[] = ["critical", "high", "medium", "low", "info"];

export const NIL_ID = "00000000-0000-0000-0000-000000000000";

/** Host of the account service, named in the offline badge's tooltip. */
export const ACCOUNT_HOST = "account.quarl.io";

// A value the core sends that the page does not know yet must not print "undefined".
export function engineLabel(engine: string): string {
  return Object.hasOwn(ENGINE_LABELS, engine) ? ENGINE_LABELS[engine as Engine] : "";
}

export function categoryLabel(category: string): string {
  return Object.hasOwn(CATEGORY_LABELS, category) ? CATEGORY_LABELS[category as Category] : "";
}

/** The busy label while a snapshot file is read and analysed. */
export const OPENING_SNAPSHOT = "Opening snapshot…";
