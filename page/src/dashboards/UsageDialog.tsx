// The usage view: polls the host once a second while it is open.
import { useEffect, useRef, useState } from "react";
import { Gauge } from "lucide-react";
import { host_api } from "../host/host_api";
import { getState, useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { keep_samples, pane_usage_labels_of, type UsageSnapshot } from "../usage_view/format";
import { DashboardDialog, error_text, watch_size } from "./DashboardDialog";

const POLL_MS = 1000;
const FIRST_PAUSE_MS = 300;
const STATUS_BAR = 26;
const TITLE_BAR = 40;

export function pane_usage_labels(): Map<number, string> {
  return pane_usage_labels_of(getState());
}

function UsageView() {
  const body = useRef<HTMLDivElement>(null);
  const [note, setNote] = useState<string | null>("Measuring…");
  const close = () => set_ui({ usage: false });
  useEffect(() => {
    let live = true;
    let failed = false;
    let samples: UsageSnapshot[] = [];
    let timer: ReturnType<typeof setInterval> | null = null;
    let unwatch = () => {};
    let view: { update(s: UsageSnapshot[], l: Map<number, string>): void; fit(): void; focus(): void; dispose(): void } | null = null;
    const fail = (e: unknown) => {
      if (!live) return;
      failed = true;
      setNote(`Couldn't read usage: ${error_text(e)}`);
    };
    const take = async () => {
      try {
        const s = (await host_api.usageSnapshot()) as unknown as UsageSnapshot;
        if (!live || !view) return;
        samples = keep_samples(samples, s);
        view.update(samples, pane_usage_labels());
      } catch (e) {
        fail(e);
      }
    };
    void (async () => {
      try {
        const m = await import("./lazy/usage_view");
        if (!live || !body.current) return;
        view = m.mountUsage(body.current, close);
        unwatch = watch_size(body.current, () => view?.fit());
      } catch (e) {
        fail(e);
        return;
      }
      await host_api.usageSnapshot().catch(() => undefined);
      await new Promise((r) => setTimeout(r, FIRST_PAUSE_MS));
      if (!live) return;
      await take();
      if (!live) return;
      if (!failed) setNote(null);
      view?.focus();
      timer = setInterval(() => void take(), POLL_MS);
    })();
    return () => {
      live = false;
      if (timer) clearInterval(timer);
      unwatch();
      view?.dispose();
    };
  }, []);
  const w = window.innerWidth;
  const h = window.innerHeight;
  return (
    <DashboardDialog
      name="Usage"
      icon={<Gauge size={18} />}
      subtitle="Corvane and everything it runs, live"
      style={{
        position: "fixed",
        right: 12,
        bottom: STATUS_BAR + 8,
        width: Math.min(920, w - 24),
        height: Math.min(560, h - TITLE_BAR - STATUS_BAR - 24),
      }}
      body={body}
      note={note}
      onClose={close}
    />
  );
}

export function UsageDialog() {
  const open = useApp((s) => s.ui.usage);
  return open ? <UsageView /> : null;
}
