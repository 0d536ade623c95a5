// Lazy entry point of the command palette, loaded on its first open.
export { Palette } from "../Palette";
