// Lazy entry point of the code view and CodeMirror, loaded on its first open.
export { CodeView } from "../CodeView";
