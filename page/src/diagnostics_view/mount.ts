// The diagnostics view mounts here on first open; until it exists this does nothing.
export function mountDiagnostics(_host: HTMLElement): () => void {
  return () => {};
}
