// The diagnostics view: runs the setup checks on every opening; R again.
import { useEffect, useRef, useState } from "react";
import { Stethoscope } from "lucide-react";
import { host_api } from "../host/host_api";
import { getState, useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { run_checks, type Check, type DiagnosticsFacts, type HostFacts, type Inputs } from "../diagnostics_view/checks";
import { DashboardDialog, error_text, watch_size } from "./DashboardDialog";

export function diagnostics_local(): Pick<Inputs, "shells" | "agents"> {
  const p = getState().profiles;
  return { shells: p.shells.map((s) => s.name), agents: p.agents.filter((a) => a.installed).map((a) => a.name) };
}

export function diagnostics_host(): Promise<HostFacts> {
  const none = () => null;
  return Promise.all([
    host_api.diagnostics().catch(none),
    host_api.explorerStatus().catch(none),
    host_api.openrouterStatus().catch(none),
  ]).then(([diagnostics, explorer, openrouter]) => ({ diagnostics: diagnostics as DiagnosticsFacts | null, explorer, openrouter }));
}

function DiagnosticsView() {
  const body = useRef<HTMLDivElement>(null);
  const [note, setNote] = useState<string | null>(null);
  const close = () => set_ui({ diagnostics: false });
  useEffect(() => {
    let live = true;
    let running = false;
    let unwatch = () => {};
    let view: { update(c: Check[]): void; fit(): void; focus(): void; dispose(): void } | null = null;
    const run = () => {
      if (running) return;
      running = true;
      void run_checks((c) => live && view?.update(c), {
        local: diagnostics_local,
        host: diagnostics_host,
        wait: (ms) => new Promise((r) => setTimeout(r, ms)),
      })
        .catch(() => undefined)
        .finally(() => (running = false));
    };
    void import("./lazy/diagnostics_view")
      .then((m) => {
        if (!live || !body.current) return;
        view = m.mountDiagnostics(body.current, close, run);
        view.focus();
        unwatch = watch_size(body.current, () => view?.fit());
        run();
      })
      .catch((e) => live && setNote(`Couldn't run the checks: ${error_text(e)}`));
    return () => {
      live = false;
      unwatch();
      view?.dispose();
    };
  }, []);
  const w = window.innerWidth;
  const h = window.innerHeight;
  const width = Math.min(720, w - 48);
  const height = Math.min(440, h - 96);
  return (
    <DashboardDialog
      name="Diagnostics"
      icon={<Stethoscope size={18} />}
      subtitle="Agents, shells, git and the Linux pieces Corvane relies on"
      style={{ position: "fixed", left: (w - width) / 2, top: (h - height) / 2, width, height }}
      body={body}
      note={note}
      onClose={close}
    />
  );
}

export function DiagnosticsDialog() {
  const open = useApp((s) => s.ui.diagnostics);
  return open ? <DiagnosticsView /> : null;
}
