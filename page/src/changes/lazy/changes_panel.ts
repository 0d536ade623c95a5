// Lazy entry point of the Changes panel, loaded on its first open.
export { ChangesPanel } from "../ChangesPanel";
