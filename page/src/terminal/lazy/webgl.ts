// Lazy entry point of the terminals' WebGL renderer, loaded only where it is used.
export { WebglAddon } from "@xterm/addon-webgl";
