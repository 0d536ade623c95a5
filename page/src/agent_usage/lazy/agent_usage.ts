// Lazy entry point of the agent-usage module.
export { startAgentUsage } from "../poller";
