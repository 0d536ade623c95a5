// Lazy entry point of the usage view, loaded on its first open.
export { mountUsage } from "../../usage_view/mount";
