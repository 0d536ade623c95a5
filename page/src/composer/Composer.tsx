// The prompt composer under the terminals: one prompt to one or several
// running agents, with saved snippets.
import { BookmarkPlus, Trash2, X } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { AgentIcon } from "../ui/AgentIcon";
import { add_snippet, remove_snippet } from "../snippets/store";
import { getState, useApp } from "../state/app_state";
import { agent_name, set_ui, open_prompt } from "../state/actions";
import { strip_title_marks } from "../status/labels";
import { StatusDot } from "../ui/StatusDot";
import { useLentKeyboard } from "../ui/layer";
import { send_prompt } from "./send";
import { composer_targets, initial_selection, insert_snippet, live_selection } from "./targets";
import type { Pane } from "../state/types";

export function Composer() {
  const open = useApp((s) => s.ui.composer && s.ready);
  const [column, setColumn] = useState<Element | null>(null);
  useLayoutEffect(() => {
    if (open) setColumn(document.querySelector(".work-column"));
  }, [open]);
  if (!open || !column) return null;
  return createPortal(<ComposerBox />, column);
}

const close_composer = () => set_ui({ composer: false });

function ComposerBox() {
  const panes = useApp((s) => s.panes);
  const targets = composer_targets({ ...getState(), panes });
  const [prompt, setPrompt] = useState("");
  const [picked, setPicked] = useState<string[]>(() => initial_selection(getState()));
  const box = useRef<HTMLTextAreaElement>(null);
  const root = useRef<HTMLDivElement>(null);
  useLentKeyboard(root);
  const selected = live_selection(getState(), picked);

  // The box grows with its text.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [prompt]);

  const blank = prompt.trim() === "";
  const send = () => {
    const n = send_prompt(prompt, selected);
    if (n === 0) return;
    setPrompt("");
    if (n === 1) close_composer();
  };
  const insert = (text: string) => {
    setPrompt(insert_snippet(prompt, text));
    box.current?.focus();
  };

  return (
    <div className="composer" role="dialog" aria-label="Prompt composer" ref={root}>
      <div className="composer-head">
        <TargetChips targets={targets} selected={selected} pick={setPicked} />
        <span className="composer-tools">
          <SnippetMenu prompt={prompt} insert={insert} />
          <button type="button" className="composer-tool" title="Close (Esc)" aria-label="Close" onClick={close_composer}>
            <X size={14} aria-hidden />
          </button>
        </span>
      </div>
      <div className="composer-body">
        <textarea
          ref={box}
          data-autofocus
          rows={2}
          value={prompt}
          placeholder={selected.length > 1 ? `Write a prompt for ${selected.length} agents…` : "Write a prompt…"}
          onChange={(e) => setPrompt(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && e.ctrlKey) {
              e.preventDefault();
              send();
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              close_composer();
            }
          }}
        />
        <span className="composer-keys">Ctrl+Enter</span>
        <button type="button" className="btn primary composer-send" disabled={blank || selected.length === 0} onClick={send}>
          {selected.length > 1 ? `Send to ${selected.length}` : "Send"}
        </button>
      </div>
    </div>
  );
}

// The running agents the prompt can go to, each a chip that picks it.
function TargetChips({ targets, selected, pick }: { targets: Pane[]; selected: string[]; pick: (ids: string[]) => void }) {
  const spaces = useApp((s) => s.spaces);
  if (targets.length === 0) return <span className="muted">No running agents. Start one from New session.</span>;
  const s = getState();
  const all = selected.length === targets.length;
  const toggle = (id: string) => pick(selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id]);
  return (
    <>
      <span className="composer-to">To</span>
      {targets.map((p) => {
        const name = agent_name(s, p) ?? "";
        const title = strip_title_marks(p.title);
        const label = title && title !== name ? title : name;
        const space = spaces.find((sp) => sp.id === p.spaceId)?.name ?? "";
        return (
          <button
            key={p.id}
            type="button"
            className={`composer-chip${selected.includes(p.id) ? " on" : ""}`}
            aria-pressed={selected.includes(p.id)}
            data-pane={p.id}
            title={title ? `${title} · ${space}` : space}
            onClick={() => toggle(p.id)}
          >
            <AgentIcon agentId={p.agentId!} size={13} />
            <span>{label}</span>
            <StatusDot state={p.state} />
          </button>
        );
      })}
      {targets.length > 1 && (
        <button type="button" className="composer-chip" onClick={() => pick(all ? [] : targets.map((p) => p.id))}>
          {all ? "Clear" : "All agents"}
        </button>
      )}
    </>
  );
}

// Snippets to insert at the cursor, delete, or make of the current prompt.
function SnippetMenu({ prompt, insert }: { prompt: string; insert: (text: string) => void }) {
  const snippets = useApp((s) => s.snippets);
  const [menu, setMenu] = useState(false);
  const save_current = () => {
    setMenu(false);
    const text = prompt.trim();
    open_prompt({
      title: "Save as snippet",
      placeholder: "Name, e.g. Review my changes",
      confirmOnly: false,
      confirmLabel: "Save snippet",
      onSubmit: (name) => {
        if (name.trim()) add_snippet(name, text);
      },
    });
  };
  return (
    <span className="composer-menu-wrap">
      <button type="button" className="composer-tool" aria-haspopup="menu" onClick={() => setMenu(!menu)}>
        Snippets
      </button>
      {menu && (
        <div className="composer-menu context-menu" role="menu">
          {snippets.length === 0 && <div className="composer-menu-empty">No snippets yet</div>}
          {snippets.map((sn) => (
            <div
              key={sn.id}
              className="composer-snippet"
              role="menuitem"
              onClick={() => {
                setMenu(false);
                insert(sn.text);
              }}
            >
              <div className="composer-snippet-text">
                <div>{sn.name}</div>
                <div className="muted">{sn.text}</div>
              </div>
              <button
                type="button"
                className="composer-snippet-delete"
                title="Delete snippet"
                aria-label="Delete snippet"
                onClick={(e) => {
                  e.stopPropagation();
                  remove_snippet(sn.id);
                }}
              >
                <Trash2 size={12} aria-hidden />
              </button>
            </div>
          ))}
          <div className="menu-sep" />
          <button type="button" className="menu-item" disabled={prompt.trim() === ""} onClick={save_current}>
            <span>
              <BookmarkPlus size={12} aria-hidden /> Save current prompt…
            </span>
          </button>
        </div>
      )}
    </span>
  );
}
