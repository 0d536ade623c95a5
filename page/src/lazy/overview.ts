// Lazy entry points of the Overview and the Inbox, loaded on first open.
export { Inbox } from "../overview/Inbox";
export { Overview } from "../overview/Overview";
