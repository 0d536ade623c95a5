// A module loaded on first need and kept: `load` starts it (once; a failed
// load is tried again on the next call), `get` answers it once it is in.
export interface LazyModule<T> {
  load(): Promise<T>;
  get(): T | null;
}

export function lazy_module<T>(load: () => Promise<T>): LazyModule<T> {
  let value: T | null = null;
  let pending: Promise<T> | null = null;
  return {
    load() {
      pending ??= load().then(
        (m) => (value = m),
        (err: unknown) => {
          pending = null;
          throw err;
        },
      );
      return pending;
    },
    get: () => value,
  };
}
