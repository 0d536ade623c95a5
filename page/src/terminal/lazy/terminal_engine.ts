// Lazy entry point of the terminal emulator and its add-ons, loaded right
// after the window's first frame (which shows no terminal yet).
export { Terminal } from "@xterm/xterm";
export { FitAddon } from "@xterm/addon-fit";
export { SearchAddon } from "@xterm/addon-search";
export { Unicode11Addon } from "@xterm/addon-unicode11";
export { WebLinksAddon } from "@xterm/addon-web-links";
export { ImageAddon } from "@xterm/addon-image";
