// Lazy entry point of the prompt composer, loaded on its first open.
export { Composer } from "../Composer";
