// The usage view mounts here on first open; until it exists this does nothing.
export function mountUsage(_host: HTMLElement): () => void {
  return () => {};
}
