// The JSON forms the core answers with. Keys are the core's snake_case field names.

export type Engine = "sql_server" | "postgres";
export type Environment = "production" | "staging" | "development";
export type Severity = "critical" | "high" | "medium" | "low" | "info";
export type Category =
  | "indexing"
  | "query_design"
  | "maintenance"
  | "configuration"
  | "schema"
  | "concurrency";
export type IssueStatus = "open" | "fixed" | "cleared" | "ignored";

export interface ConnectionProfile {
  id: string;
  name: string;
  engine: Engine;
  host: string;
  port: number;
  database: string;
  username: string;
  encrypt: boolean;
  trust_server_certificate: boolean;
  environment: Environment;
  allow_apply: boolean;
  query_timeout_seconds: number;
}

export type AuthStatus =
  | { state: "signed_out"; reason: string | null }
  | { state: "signed_in"; email: string; name: string }
  | { state: "signed_in_offline"; email: string; name: string; days_remaining?: number | null };

export interface CollectionNote {
  severity: "info" | "degraded";
  subject: string;
  detail: string;
  remedy?: string | null;
}

export interface ServerInfo {
  version: string;
  stats_window_hours?: number | null;
  [key: string]: unknown;
}

export interface Snapshot {
  schema_version: number;
  collected_at: string;
  engine: Engine;
  server: ServerInfo;
  database: string;
  notes: CollectionNote[];
  [key: string]: unknown;
}

export interface Evidence {
  label: string;
  value: string;
}

export interface Remediation {
  sql: string;
  rollback_sql: string | null;
  risk: "low" | "medium" | "high";
  can_apply: boolean;
  caveats: string[];
}

export interface Finding {
  id: string;
  rule_id: string;
  severity: Severity;
  category: Category;
  confidence: "high" | "medium" | "low";
  title: string;
  object: string | null;
  summary: string;
  explanation: string;
  evidence: Evidence[];
  remediation: Remediation | null;
  weight: number;
}

export interface AnalysisResult {
  findings: Finding[];
  summary: Record<Severity, number>;
}

export interface IssueRecord {
  id: string;
  rule_id: string;
  title: string;
  object: string | null;
  severity: Severity;
  status: IssueStatus;
  first_seen: string;
  last_seen: string;
  status_changed_at: string;
  came_back?: boolean;
  [key: string]: unknown;
}

export type LocalFix = "enable_tcp" | "enable_sql_logins";

export interface DiagnosisScript {
  label: string;
  body: string;
}

/** The core's guidance on a failed test or scan. */
export interface Diagnosis {
  problem: string;
  detail: string;
  steps: string[];
  script: DiagnosisScript | null;
  local_fix: LocalFix | null;
}

export interface ScanOutcome {
  snapshot: Snapshot;
  result: AnalysisResult;
  issues: IssueRecord[];
}

export type View = "findings" | "editing" | "settings";

/** The sidebar key of the snapshot opened from a file. */
export const IMPORTED = "imported";

/** The answer of ai_explain. */
export interface AiExplanation {
  answer: string;
}

/** What a finding card offers in place of the explanation while none can be asked for. */
export interface AiPrompt {
  text: string;
  label: string;
  act: () => void;
}
