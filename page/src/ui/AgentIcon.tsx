// Agent and shell icons, drawn: a glyph in the agent's colour (no product
// images are shipped), a prompt tile for shells.
import { agent_color } from "../agents/decide";

function glyph(agentId: string, c: string) {
  switch (agentId) {
    case "claude":
      return (
        <g stroke={c} strokeWidth="1.8" strokeLinecap="round">
          {[0, 30, 60, 90, 120, 150].map((a) => (
            <line key={a} x1="8" y1="2.5" x2="8" y2="13.5" transform={`rotate(${a} 8 8)`} />
          ))}
        </g>
      );
    case "codex":
      return <path d="M8 1.8 13.4 4.9v6.2L8 14.2 2.6 11.1V4.9Z M6 6.3 8 8 6 9.7 M8.8 10h2" fill="none" stroke={c} strokeWidth="1.5" strokeLinejoin="round" />;
    case "gemini":
      return <path d="M8 1c.6 3.6 3.4 6.4 7 7-3.6.6-6.4 3.4-7 7-.6-3.6-3.4-6.4-7-7 3.6-.6 6.4-3.4 7-7Z" fill={c} />;
    case "antigravity":
      return <path d="M8 2 14 13H10.5L8 8.4 5.5 13H2Z" fill={c} />;
    case "opencode":
      return <path d="M5.5 3H3v10h2.5 M10.5 3H13v10h-2.5" fill="none" stroke={c} strokeWidth="1.8" />;
    case "copilot":
      return (
        <g fill="none" stroke={c} strokeWidth="1.6">
          <circle cx="5" cy="8" r="2.8" />
          <circle cx="11" cy="8" r="2.8" />
          <path d="M2 12.5c1.8 1.3 10.2 1.3 12 0" />
        </g>
      );
    case "cursor":
      return <path d="M8 1.8 13.5 5v6L8 14.2 2.5 11V5Z M8 1.8V8l5.5 3 M8 8 2.5 11" fill="none" stroke={c} strokeWidth="1.4" strokeLinejoin="round" />;
    default:
      return (
        <g>
          <circle cx="8" cy="8" r="5.5" fill="none" stroke={c} strokeWidth="1.8" />
          <circle cx="8" cy="8" r="1.8" fill={c} />
        </g>
      );
  }
}

export function AgentIcon({ agentId, size = 16 }: { agentId: string; size?: number }) {
  return (
    <svg className="agent-icon" data-agent={agentId} width={size} height={size} viewBox="0 0 16 16" aria-hidden>
      {glyph(agentId, agent_color(agentId))}
    </svg>
  );
}

const SHELL_TILES = new Map(Object.entries({ pwsh: "#2c3e5c", powershell: "#2671be", bash: "#2b2f36", zsh: "#2b2f36", fish: "#2b2f36" }));

export function ShellIcon({ kind, size = 16 }: { kind: string; size?: number }) {
  return (
    <svg className="shell-icon" data-kind={kind} width={size} height={size} viewBox="0 0 16 16" aria-hidden>
      <rect x="0.5" y="1.5" width="15" height="13" rx="2.5" fill={SHELL_TILES.get(kind) ?? "#2b2f36"} />
      <path d="M4 5.5 6.5 8 4 10.5 M8 10.8h4" fill="none" stroke="#e6e6e6" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}
