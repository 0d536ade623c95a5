// Small pieces the sidebar, tab strip, Inbox and Overview share.
import { FolderGit2, Folder, SquareTerminal } from "lucide-react";
import { AgentIcon as DrawnAgentIcon } from "./AgentIcon";

export function AgentIcon({ agentId, size = 14 }: { agentId: string; size?: number }) {
  return <DrawnAgentIcon agentId={agentId} size={size} />;
}

export function ShellIcon({ size = 14 }: { size?: number }) {
  return <SquareTerminal size={size} aria-hidden />;
}

export function SpaceIcon({ repo, size = 14 }: { repo: boolean; size?: number }) {
  return repo ? <FolderGit2 size={size} aria-hidden /> : <Folder size={size} aria-hidden />;
}

export function Badge({ count, attention }: { count: number; attention?: boolean }) {
  return <span className={`count-badge${attention ? " attention" : ""}`}>{count > 99 ? "99+" : count}</span>;
}
