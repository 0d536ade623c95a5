// Lazy entry point of the first-run dialog, loaded when it opens.
export { Onboarding } from "../Onboarding";
