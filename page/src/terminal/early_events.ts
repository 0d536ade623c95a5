// Host events for a process whose spawn answer has not arrived yet: a title
// set at start, a program that exits at once. They wait here, in order, and
// run once the host id is known. Ids are never reused, so events of a process
// that was forgotten simply age out.
export const EARLY_EVENT_LIMIT = 256;
export const EARLY_EVENT_MS = 10_000;

interface Held {
  at: number;
  run: () => void;
}

export class EarlyEvents {
  private held = new Map<number, Held[]>();
  private count = 0;

  constructor(private readonly now: () => number) {}

  hold(hostId: number, run: () => void): void {
    this.prune();
    if (this.count >= EARLY_EVENT_LIMIT) return;
    const list = this.held.get(hostId) ?? [];
    list.push({ at: this.now(), run });
    this.held.set(hostId, list);
    this.count++;
  }

  release(hostId: number): void {
    const list = this.held.get(hostId);
    if (!list) return;
    this.held.delete(hostId);
    this.count -= list.length;
    for (const h of list) h.run();
  }

  private prune(): void {
    const oldest = this.now() - EARLY_EVENT_MS;
    for (const [id, list] of this.held) {
      const kept = list.filter((h) => h.at >= oldest);
      this.count -= list.length - kept.length;
      if (kept.length) this.held.set(id, kept);
      else this.held.delete(id);
    }
  }
}
