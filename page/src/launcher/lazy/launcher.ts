// Lazy entry point of the launcher menu, loaded on its first open.
export { Launcher } from "../Launcher";
