// What a finding card shows of its own (the AI answer and error, a running request, the Copy
// button pressed last). The windowed list drops a card's component once it scrolls out of view,
// so this lives beside the list, one per finding id, for as long as the finding stays listed.

export class CardMemory {
  answer = $state("");
  askError = $state("");
  asking = $state(false);
  copiedKey = $state("");
  copiedTimer: ReturnType<typeof setTimeout> | undefined;

  forget(): void {
    clearTimeout(this.copiedTimer);
  }
}

export class CardMemories {
  #byId = new Map<string, CardMemory>();

  /** The memory of one finding's card, made on first use. */
  of(id: string): CardMemory {
    let memory = this.#byId.get(id);
    if (memory === undefined) {
      memory = new CardMemory();
      this.#byId.set(id, memory);
    }
    return memory;
  }

  /** Forgets the cards of findings no longer listed, so one that comes back starts afresh. */
  keepOnly(listed: readonly { id: string }[]): void {
    if (this.#byId.size === 0) return;
    const ids = new Set(listed.map((f) => f.id));
    for (const [id, memory] of this.#byId) {
      if (!ids.has(id)) {
        memory.forget();
        this.#byId.delete(id);
      }
    }
  }

  get size(): number {
    return this.#byId.size;
  }
}
