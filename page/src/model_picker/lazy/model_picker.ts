// Lazy entry point of the model picker, loaded on its first open.
export { ModelPicker } from "../ModelPicker";
