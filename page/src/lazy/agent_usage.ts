// Lazy entry point of the agent-usage module.
export { startAgentUsage } from "../agent_usage/poller";
