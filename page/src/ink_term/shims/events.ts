// Node's EventEmitter, as much of it as the terminal renderer uses.
type Listener = (...args: unknown[]) => void;

export class EventEmitter {
  private listeners_ = new Map<string | symbol, Listener[]>();
  static defaultMaxListeners = 10;
  on(name: string | symbol, fn: Listener): this {
    this.listeners_.set(name, [...(this.listeners_.get(name) ?? []), fn]);
    return this;
  }
  addListener(name: string | symbol, fn: Listener): this {
    return this.on(name, fn);
  }
  prependListener(name: string | symbol, fn: Listener): this {
    this.listeners_.set(name, [fn, ...(this.listeners_.get(name) ?? [])]);
    return this;
  }
  once(name: string | symbol, fn: Listener): this {
    const wrap: Listener = (...args) => {
      this.off(name, wrap);
      fn(...args);
    };
    return this.on(name, wrap);
  }
  off(name: string | symbol, fn: Listener): this {
    const list = this.listeners_.get(name);
    if (list) this.listeners_.set(name, list.filter((l) => l !== fn));
    return this;
  }
  removeListener(name: string | symbol, fn: Listener): this {
    return this.off(name, fn);
  }
  removeAllListeners(name?: string | symbol): this {
    if (name === undefined) this.listeners_.clear();
    else this.listeners_.delete(name);
    return this;
  }
  emit(name: string | symbol, ...args: unknown[]): boolean {
    const list = this.listeners_.get(name);
    if (!list || list.length === 0) return false;
    for (const fn of [...list]) fn(...args);
    return true;
  }
  listeners(name: string | symbol): Listener[] {
    return [...(this.listeners_.get(name) ?? [])];
  }
  listenerCount(name: string | symbol): number {
    return this.listeners_.get(name)?.length ?? 0;
  }
  setMaxListeners(): this {
    return this;
  }
  getMaxListeners(): number {
    return EventEmitter.defaultMaxListeners;
  }
}

export default EventEmitter;
