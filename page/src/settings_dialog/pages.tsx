// The settings pages that only bind settings to controls.
import { useEffect, useState } from "react";
import { play_chime } from "../status/attention";
import { host_api } from "../host/host_api";
import { software_rendering } from "../host/rendering";
import { plugins } from "../registry/plugins";
import type { AppInfo } from "../host/types";
import { ShortcutList } from "../ui/ShortcutList";
import type { CursorStyle } from "../state/settings";
import { reset_settings, update_settings } from "../settings/update";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import { ThemeCard } from "../ui/ThemeCard";
import { THEMES } from "../themes/themes";
import { FontFamilyField, Group, NumberField, PageHead, Row, Switch, TextField } from "../ui/controls";
import { Segmented } from "../ui/Segmented";

// Said beside the switch, which keeps the choice for a machine where it counts.
export const GPU_NO_EFFECT =
  "No effect here: this machine has no graphics card Corvane can draw with, so WebGL would run on the CPU and terminals use the faster DOM renderer instead.";

export function GeneralPage() {
  const shells = useApp((s) => s.profiles.shells);
  const value = useApp((s) => s.settings.defaultProfile);
  return (
    <>
      <PageHead title="General" text="Startup and window behaviour." />
      <Group>
        <Row label="Default shell" text="Used for new tabs and splits">
          <select aria-label="Default shell" value={value} onChange={(e) => update_settings({ defaultProfile: e.target.value })}>
            <option value="">Automatic</option>
            {shells.map((sh) => (
              <option key={sh.id} value={sh.id}>
                {sh.name}
              </option>
            ))}
          </select>
        </Row>
        <Row label="Reopen tabs on launch" text="Restores spaces, tabs, splits and folders">
          <Switch setting="restoreSession" label="Reopen tabs on launch" />
        </Row>
        <Row label="Confirm before quitting" text="When agents are still working">
          <Switch setting="confirmCloseWorking" label="Confirm before quitting" />
        </Row>
      </Group>
    </>
  );
}

export function AppearancePage() {
  const cursor = useApp((s) => s.settings.cursorStyle);
  return (
    <>
      <PageHead title="Appearance" text="Theme, typography and layout. The whole app takes on each dark theme's tint." />
      <Group title="Dark themes">
        <div className="theme-grid">
          {THEMES.filter((t) => !t.light).map((t) => (
            <ThemeCard key={t.id} theme={t} credit />
          ))}
        </div>
      </Group>
      <Group title="Light themes" footer="Community themes are credited to their authors.">
        <div className="theme-grid">
          {THEMES.filter((t) => t.light).map((t) => (
            <ThemeCard key={t.id} theme={t} credit />
          ))}
        </div>
      </Group>
      <Group title="Terminal text">
        <Row label="Font family" text="JetBrains Mono ships with Corvane. Any installed monospace font works.">
          <FontFamilyField />
        </Row>
        <Row label="Font size" text="Ctrl+= and Ctrl+- change it from anywhere; Ctrl+0 resets">
          <NumberField setting="fontSize" label="Font size" />
        </Row>
        <Row label="Line height">
          <NumberField setting="lineHeight" label="Line height" />
        </Row>
        <Row label="Cursor style">
          <Segmented<CursorStyle>
            label="Cursor style"
            value={cursor}
            options={[
              { value: "bar", label: "Bar" },
              { value: "block", label: "Block" },
              { value: "underline", label: "Underline" },
            ]}
            onChange={(v) => update_settings({ cursorStyle: v })}
          />
        </Row>
        <Row label="Blinking cursor">
          <Switch setting="cursorBlink" label="Blinking cursor" />
        </Row>
      </Group>
      <Group title="Layout">
        <Row label="Dim inactive panes" text="Makes the focused split stand out">
          <Switch setting="dimInactive" label="Dim inactive panes" />
        </Row>
        <Row label="Status bar">
          <Switch setting="showStatusBar" label="Status bar" />
        </Row>
        <Row label="Sidebar width" text="In pixels">
          <NumberField setting="sidebarWidth" label="Sidebar width" />
        </Row>
      </Group>
    </>
  );
}

// The editor's file name: what follows the last path separator.
function file_name(path: string | null): string {
  if (!path) return "none";
  return path.split(/[\\/]/).pop() || "none";
}

export function TerminalPage() {
  const editor = useApp((s) => s.profiles.editor);
  return (
    <>
      <PageHead title="Terminal" text="Rendering, clipboard and links." />
      <Group>
        <Row label="Scrollback" text="Lines kept per pane">
          <NumberField setting="scrollback" label="Scrollback" />
        </Row>
        <Row label="GPU acceleration" text={software_rendering() ? GPU_NO_EFFECT : "WebGL rendering. Turn off only if you see glitches."}>
          <Switch setting="webgl" label="GPU acceleration" />
        </Row>
      </Group>
      <Group title="Clipboard">
        <Row label="Copy on select">
          <Switch setting="copyOnSelect" label="Copy on select" />
        </Row>
        <Row label="Right-click pastes" text="Otherwise right-click opens the context menu">
          <Switch setting="rightClickPaste" label="Right-click pastes" />
        </Row>
      </Group>
      <Group title="Links">
        <Row
          label="Editor"
          text={
            <>
              Ctrl+Click on <code>file:line</code> opens it here. Detected: {file_name(editor)}
            </>
          }
        >
          <TextField setting="editor" label="Editor" placeholder="Automatic" />
        </Row>
      </Group>
    </>
  );
}

export function NotificationsPage() {
  const sound = useApp((s) => s.settings.notifySound);
  const volume = useApp((s) => s.settings.notifyVolume);
  return (
    <>
      <PageHead title="Notifications" text="Get told when an agent needs you or finishes, and only then." />
      <Group footer="Nothing fires for the agent you're already looking at.">
        <Row label="Desktop notifications" text="A desktop notification when an agent needs input or finishes">
          <Switch setting="notifications" label="Desktop notifications" />
        </Row>
      </Group>
      <Group
        title="Sound"
        footer="Plays even while Corvane is minimized or behind other windows, so you can step away and still hear when work is done."
      >
        <Row label="Play a sound" text="A rising two-note chime when an agent needs you, a soft chord when it finishes">
          <Switch setting="notifySound" label="Play a sound" />
        </Row>
        <Row label="Volume">
          <input
            type="range"
            aria-label="Sound volume"
            min={0}
            max={1}
            step={0.05}
            value={volume}
            disabled={!sound}
            onChange={(e) => update_settings({ notifyVolume: Number(e.target.value) })}
            onPointerUp={(e) => play_chime("done", Number((e.target as HTMLInputElement).value), true)}
          />
          <span className="volume-value">{Math.round(volume * 100)}%</span>
        </Row>
        <Row label="Preview">
          <button className="btn" disabled={!sound} onClick={() => play_chime("needs", volume, true)}>
            Needs you
          </button>
          <button className="btn" disabled={!sound} onClick={() => play_chime("done", volume, true)}>
            Finished
          </button>
        </Row>
      </Group>
    </>
  );
}

export function ClipboardPage() {
  const n = useApp((s) => s.clips.length);
  return (
    <>
      <PageHead title="Clipboard" text="A searchable history of what you copy. Paste any earlier item with Ctrl+Shift+H." />
      <Group footer="Text that looks like a password, token or API key is never recorded, and neither is anything a password manager marks as private.">
        <Row label="Keep clipboard history" text="Records text copied in Corvane and in other apps">
          <Switch setting="clipboardHistory" label="Keep clipboard history" />
        </Row>
        <Row label="Items to keep" text="Pinned items are always kept">
          <NumberField setting="clipboardMax" label="Items to keep" />
        </Row>
        <Row label="Copy on select" text="Selecting text in a terminal copies it">
          <Switch setting="copyOnSelect" label="Copy on select" />
        </Row>
      </Group>
      <Group title="Stored history">
        <Row label={`${n} item${n === 1 ? "" : "s"}`} text="Saved on this computer in your Corvane settings folder">
          <button className="btn" onClick={() => set_ui({ settings: false, settingsSection: undefined, clipboard: true, inbox: false, changes: false })}>
            Open
          </button>
          <button className="btn danger" disabled={n === 0} onClick={() => plugins.confirm_clear_clipboard()}>
            Clear…
          </button>
        </Row>
      </Group>
    </>
  );
}

export function ShortcutsPage() {
  return <ShortcutList />;
}

export function AboutPage() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const update = useApp((s) => s.ui.update) as { version: string; packageManager?: boolean } | null;
  useEffect(() => {
    host_api.appInfo().then(setInfo, () => undefined);
  }, []);
  const confirm_reset = () =>
    set_ui({
      prompt: {
        title: "Reset all settings?",
        message: "Appearance, terminal and agent preferences go back to their defaults. Spaces and tabs are kept.",
        confirmOnly: true,
        danger: true,
        confirmLabel: "Reset",
        onSubmit: reset_settings,
      },
    });
  return (
    <>
      <PageHead title="About Corvane" text="A Linux-native terminal for running AI coding agents." />
      <Group>
        <Row
          label="Version"
          text={
            update?.packageManager
              ? `Corvane ${update.version} is available. Your system's package manager installs it.`
              : "Corvane checks for updates in the background and asks before installing."
          }
        >
          <code className="mono">{info?.version ?? "…"}</code>
          <button className="btn" onClick={() => plugins.check_for_updates_now()}>
            Check for updates
          </button>
        </Row>
        <Row label="Settings folder" text={<code className="mono">{info?.configDir ?? ""}</code>}>
          <button className="btn" onClick={() => info && void host_api.openFolder(info.configDir).catch(() => undefined)}>
            Reveal
          </button>
        </Row>
        {info?.profile && (
          <Row label="Profile">
            <code className="mono">{info.profile}</code>
          </Row>
        )}
      </Group>
      <Group title="Troubleshooting">
        <Row label="Check setup" text="Agents, shells, git, the terminal layer and desktop integrations, with a fix for anything that's off.">
          <button className="btn" onClick={() => set_ui({ settings: false, settingsSection: undefined, diagnostics: true })}>
            Run diagnostics
          </button>
        </Row>
      </Group>
      <Group title="Reset">
        <Row label="Restore default settings" text="Your spaces, tabs and agents are kept.">
          <button className="btn danger" onClick={confirm_reset}>
            Reset…
          </button>
        </Row>
      </Group>
    </>
  );
}

