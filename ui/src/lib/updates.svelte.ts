import { errorText, invoke, openChannel } from "./bridge";
import {
  checkForUpdate,
  installUpdate,
  phaseAfterCheck,
  type Phase,
  type Update,
} from "./updateCheck";

export const INSTALLED_TEXT = "Installed. Quit and open the app again to finish.";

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

  async install(): Promise<void> {
    if (this.update === null || this.phase === "installing") return;
    this.phase = "installing";
    this.message = "";
    this.progress = null;
    try {
      await installUpdate(invoke, openChannel, this.update, (p) => (this.progress = p));
      this.message = INSTALLED_TEXT;
    } catch (failure) {
      this.message = errorText(failure);
      this.phase = "error";
    }
  }
}

export const updateStore = new UpdateStore();
