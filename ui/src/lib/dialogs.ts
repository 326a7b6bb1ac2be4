// The native dialogs the page uses besides the open-file one: the warning box that confirms an
// action, and the save-file chooser of the exports.
import type { Call } from "./updateCheck";

export interface Confirmation {
  title: string;
  message: string;
  okLabel: string;
  cancelLabel: string;
}

export const LOCAL_FIX_CONFIRMATION: Confirmation = {
  title: "Fix SQL Server configuration",
  message:
    "This changes SQL Server's configuration on this computer and restarts the SQL Server service. " +
    "Anything connected to it — including your ERP — is disconnected for a few seconds.\n\n" +
    "Windows will ask for administrator permission.",
  okLabel: "Continue",
  cancelLabel: "Cancel",
};

export function applyFixConfirmation(name: string, sql: string): Confirmation {
  return { title: "Apply fix", message: `Run this against “${name}”?\n\n${sql}`, okLabel: "Run it", cancelLabel: "Cancel" };
}

/** The box answers with the label of the button pressed; only the OK label goes on. */
export async function confirmed(call: Call, c: Confirmation): Promise<boolean> {
  const answer = await call("plugin:dialog|message", { ...c, kind: "warning" });
  return answer === c.okLabel;
}

/** The path chosen in the save chooser, or null when it was cancelled. */
export async function chooseSavePath(
  call: Call,
  defaultPath: string,
  filter: { name: string; extensions: string[] },
): Promise<string | null> {
  const path = await call("plugin:dialog|save", { defaultPath, filters: [filter] });
  return typeof path === "string" ? path : null;
}
