// The agent token-usage poller plugs in here; until it exists this does nothing.
export function startAgentUsage(): void {}
