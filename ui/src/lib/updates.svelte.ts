import { invoke } from "./bridge";
import { checkForUpdate, phaseAfterCheck, type Phase, type Update } from "./updateCheck";

/** The installed version and the state of the self-update, one for the whole page. */
export class UpdateStore {
  version = $state("");
  phase = $state<Phase>("idle");
  update = $state<Update | null>(null);
  progress = $state<number | null>(null);
  message = $state("");
  dismissed = $state(false);

  async loadVersion(): Promise<void> {
    try {
      const v = await invoke("plugin:app|version");
      this.version = typeof v === "string" ? v : "";
    } catch {
      this.version = "";
    }
  }

  async check(silent = false): Promise<void> {
    if (this.phase === "checking" || this.phase === "installing") return;
    this.phase = "checking";
    this.message = "";
    const result = await checkForUpdate(invoke);
    if (result.status === "update") this.update = result.update;
    if (result.status === "current") this.update = null;
    if (result.status === "error") this.message = result.message;
    this.phase = phaseAfterCheck(result, silent);
  }
}

export const updateStore = new UpdateStore();
