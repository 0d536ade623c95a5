import { Check } from "lucide-react";
import { update_settings } from "../settings/update";
import { useApp } from "../state/app_state";
import type { Theme } from "../themes/themes";

function Preview({ theme }: { theme: Theme }) {
  const t = theme.term;
  return (
    <div className="theme-preview" style={{ background: t.background, color: t.foreground }}>
      <div>
        <span style={{ color: t.green }}>❯</span> claude <span style={{ color: t.brightBlack }}>--continue</span>
      </div>
      <div>
        <span style={{ color: t.magenta }}>●</span> Update(<span style={{ color: t.cyan }}>src/app.ts</span>)
      </div>
      <div>
        <span style={{ color: t.green }}>+ added</span> <span style={{ color: t.red }}>− removed</span>{" "}
        <span style={{ color: t.yellow }}>! warn</span>
      </div>
      <div className="theme-swatches">
        {[t.red, t.yellow, t.green, t.cyan, t.blue, t.magenta].map((c, i) => (
          <span key={i} style={{ background: c }} />
        ))}
      </div>
    </div>
  );
}

// A theme to choose: its preview, name and credit; pressing it applies it.
export function ThemeCard({ theme, credit }: { theme: Theme; credit: boolean }) {
  const current = useApp((s) => s.settings.theme === theme.id);
  return (
    <button
      className={`theme-card${current ? " current" : ""}`}
      aria-pressed={current}
      data-theme={theme.id}
      onClick={() => update_settings({ theme: theme.id })}
    >
      <Preview theme={theme} />
      <span className="theme-name">
        {theme.name}
        {current && <Check size={13} />}
      </span>
      {credit && theme.by && <span className="theme-by">{theme.by}</span>}
    </button>
  );
}
