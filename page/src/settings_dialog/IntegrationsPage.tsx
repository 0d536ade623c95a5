import { useEffect, useState } from "react";
import { plugins } from "../registry/plugins";
import { error_text, host_api } from "../host/host_api";
import type { ExplorerStatus } from "../host/types";
import { MENU_ERROR } from "../explorer_menu/sync";
import { update_settings } from "../settings/update";
import { useApp } from "../state/app_state";
import { show_toast } from "../state/toasts";
import { Group, PageHead, Row, Toggle } from "../ui/controls";

export function IntegrationsPage() {
  const [status, setStatus] = useState<ExplorerStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const names = useApp((s) => s.profiles.agents.filter((a) => a.installed).map((a) => a.name).join(", "));
  useEffect(() => {
    host_api.explorerStatus().then(setStatus, () => undefined);
  }, []);
  const switch_to = async (on: boolean) => {
    setBusy(true);
    try {
      update_settings({ explorerMenu: on });
      await plugins.sync_explorer_menu(true);
      setStatus(await host_api.explorerStatus());
      show_toast(on ? "Added to the file manager — Right-click a folder → Open in Corvane" : "Removed from the file-manager menu", "success");
    } catch (err) {
      show_toast(error_text(MENU_ERROR, err), "error");
    } finally {
      setBusy(false);
    }
  };
  const installed = status?.installed ?? false;
  return (
    <>
      <PageHead title="Integrations" text="Connect Corvane to the rest of your desktop." />
      <Group
        title="File manager"
        footer={
          <>
            Right-click a folder, or empty space inside one, and choose <b>Open in Corvane</b>. You get a terminal plus{" "}
            {names || "each installed agent"}. In Files it's under <b>Scripts</b>; Dolphin and Nemo show it directly. It's
            added for your user only and needs no admin rights.
          </>
        }
      >
        <Row
          label="Open in Corvane context menu"
          text={
            installed && status && !status.exeMatches
              ? "Points to a different Corvane build. Toggle off and on to use this one."
              : "Start a shell or agent in any folder from your file manager"
          }
        >
          <Toggle on={installed} label="File manager context menu" disabled={status === null || busy} onChange={() => void switch_to(!installed)} />
        </Row>
        {installed && (
          <Row label="Refresh menu entries" text="After installing or removing an agent CLI">
            <button className="btn" disabled={busy} onClick={() => void switch_to(true)}>
              Refresh
            </button>
          </Row>
        )}
      </Group>
      <Group title="Command line">
        <p className="settings-text">Open a folder, optionally with an agent, from any script or shortcut:</p>
        <pre className="code-line">corvane --open "$HOME/code/my-app" --agent claude</pre>
      </Group>
      <Group title="Agent status protocol">
        <p className="settings-text">Any tool can report its status to Corvane's sidebar and notifications with OSC 7501:</p>
        <pre className="code-line">{"printf '\\e]7501;state=blocked:app=my-agent\\e\\\\'"}</pre>
      </Group>
    </>
  );
}
