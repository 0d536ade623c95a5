// Whether the window is drawn without a graphics card, as the host tells the
// page before its scripts run. WebGL there is a software rasterizer, far
// slower than the terminals' DOM renderer, so the terminals keep off it.
export function software_rendering(): boolean {
  return Boolean((window as { __CORVANE_SOFTWARE_RENDERING__?: boolean }).__CORVANE_SOFTWARE_RENDERING__);
}
