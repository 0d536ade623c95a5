// Lazy entry points of the Overview and the Inbox, loaded on first open.
export { Inbox } from "../Inbox";
export { Overview } from "../Overview";
