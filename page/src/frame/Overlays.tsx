import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useApp } from "../state/app_state";
import { set_ui } from "../state/actions";
import type { MenuRecord, PromptRecord } from "../state/types";
import { slots } from "../registry/slots";
import { useLayer } from "../ui/layer";
import { keys_for } from "../keys/shortcut_list";
import { hint_is_keys, menu_height, place_menu, place_tooltip, prompt_can_submit, split_tooltip, tidy_separators, MENU_WIDTH } from "./geometry";

function Prompt({ prompt }: { prompt: PromptRecord }) {
  const [text, setText] = useState(prompt.initial ?? "");
  const layer = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  useLayer(layer);
  useLayoutEffect(() => {
    if (prompt.confirmOnly) confirm.current?.focus();
    else field.current?.select();
  }, [prompt]);
  const cancel = () => set_ui({ prompt: null });
  const submit = () => {
    if (!prompt_can_submit(text, prompt.confirmOnly, prompt.initial)) return;
    set_ui({ prompt: null });
    prompt.onSubmit(text);
  };
  return (
    <div ref={layer} className="backdrop prompt-layer" onMouseDown={(e) => e.target === e.currentTarget && cancel()}>
      <div
        className="dialog prompt"
        role="dialog"
        aria-label={prompt.title}
        onKeyDown={(e) => {
          if (e.key === "Escape") cancel();
        }}
      >
        <h2>{prompt.title}</h2>
        {prompt.message && <p>{prompt.message}</p>}
        {prompt.items && (
          <ul className="prompt-items">
            {prompt.items.map((item, i) => (
              <li key={i}>{item}</li>
            ))}
          </ul>
        )}
        {!prompt.confirmOnly && (
          <input
            ref={field}
            value={text}
            placeholder={prompt.placeholder}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && submit()}
          />
        )}
        <div className="dialog-buttons">
          <button onClick={cancel}>Cancel</button>
          {prompt.alternative && (
            <button
              className={prompt.alternative.danger ? "danger" : undefined}
              onClick={() => {
                set_ui({ prompt: null });
                prompt.alternative!.onChoose();
              }}
            >
              {prompt.alternative.label}
            </button>
          )}
          <button ref={confirm} className={prompt.danger ? "danger" : "primary"} onClick={submit}>
            {prompt.confirmLabel ?? "Confirm"}
          </button>
        </div>
      </div>
    </div>
  );
}

function MenuHint({ hint }: { hint: string | undefined }) {
  if (!hint) return null;
  if (!hint_is_keys(hint)) return <span className="hint">{hint}</span>;
  return (
    <span className="keycaps">
      {hint.split("+").map((k) => (
        <kbd key={k}>{k}</kbd>
      ))}
    </span>
  );
}

function Menu({ menu }: { menu: MenuRecord }) {
  const items = tidy_separators(menu.items);
  // Placed by its height as drawn, once known.
  const [height, setHeight] = useState(() => menu_height(items));
  const pos = place_menu(menu.x, menu.y, height, { width: window.innerWidth, height: window.innerHeight });
  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer);
  useLayoutEffect(() => {
    const el = layer.current;
    if (!el) return;
    const drawn = el.scrollHeight + el.offsetHeight - el.clientHeight;
    if (drawn !== height) setHeight(drawn);
  }, [menu, height]);
  // What the menu is about went meanwhile (Ctrl+Shift+W, a program's end):
  // its items would act on nothing.
  const gone = useApp(
    (s) =>
      (menu.paneId !== undefined && !s.panes[menu.paneId]) ||
      (menu.tabId !== undefined && !s.tabs.some((t) => t.id === menu.tabId)) ||
      (menu.spaceId !== undefined && !s.spaces.some((sp) => sp.id === menu.spaceId)),
  );
  useEffect(() => {
    if (gone) set_ui({ menu: null });
  }, [gone]);
  useEffect(() => {
    const close = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest(".context-menu")) set_ui({ menu: null });
    };
    window.addEventListener("mousedown", close, true);
    window.addEventListener("contextmenu", close, true);
    return () => {
      window.removeEventListener("mousedown", close, true);
      window.removeEventListener("contextmenu", close, true);
    };
  }, [menu]);
  return (
    <div ref={layer} tabIndex={-1} className="context-menu" role="menu" style={{ left: pos.left, top: pos.top, maxHeight: pos.maxHeight, width: MENU_WIDTH }}>
      {items.map((item, i) =>
        item.separator ? (
          <div key={i} className="menu-sep" />
        ) : (
          <button
            key={i}
            role="menuitem"
            className={`menu-item${item.danger ? " danger" : ""}`}
            disabled={item.disabled}
            onClick={() => {
              set_ui({ menu: null });
              item.action?.();
            }}
          >
            {item.lead && <span className="menu-lead">{item.lead}</span>}
            <span className="menu-label" dir="auto">
              {item.label}
            </span>
            {item.detail && (
              <span className="menu-detail" dir="auto">
                {item.detail}
              </span>
            )}
            <MenuHint hint={item.shortcut !== undefined ? keys_for(item.shortcut) : item.hint} />
          </button>
        ),
      )}
    </div>
  );
}

const WARM_MS = 700;

// One tooltip for the whole page, read from data-tip attributes.
function Tooltip() {
  const [tip, setTip] = useState<{ text: string; rect: DOMRect } | null>(null);
  const el = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let shown = false;
    let hiddenAt = 0;
    const hide = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      if (shown) hiddenAt = performance.now();
      shown = false;
      setTip(null);
    };
    const over = (e: MouseEvent) => {
      // Nothing is pointed at while a button is held (a drag is under way).
      if (e.buttons !== 0) return;
      const target = e.target instanceof Element ? e.target.closest<HTMLElement>("[data-tip]") : null;
      if (!target) return;
      const text = target.dataset.tip ?? "";
      const show = () => {
        shown = true;
        setTip({ text, rect: target.getBoundingClientRect() });
      };
      if (timer) clearTimeout(timer);
      if (shown || performance.now() - hiddenAt < WARM_MS) show();
      else timer = setTimeout(show, WARM_MS);
    };
    const out = (e: MouseEvent) => {
      const from = e.target instanceof Element ? e.target.closest("[data-tip]") : null;
      const to = e.relatedTarget instanceof Element ? e.relatedTarget.closest("[data-tip]") : null;
      if (from && from !== to) hide();
    };
    const press = () => {
      hide();
      hiddenAt = 0;
    };
    window.addEventListener("mouseover", over);
    window.addEventListener("mouseout", out);
    window.addEventListener("mousedown", press, true);
    window.addEventListener("keydown", press, true);
    window.addEventListener("blur", hide);
    return () => {
      window.removeEventListener("mouseover", over);
      window.removeEventListener("mouseout", out);
      window.removeEventListener("mousedown", press, true);
      window.removeEventListener("keydown", press, true);
      window.removeEventListener("blur", hide);
    };
  }, []);
  if (!tip) return null;
  const { label, keys } = split_tooltip(tip.text);
  const pos = place_tooltip(tip.rect, window.innerWidth);
  return (
    <div
      ref={el}
      className="tooltip"
      role="tooltip"
      style={{ left: pos.centre, top: pos.top, transform: `translate(-50%, ${pos.below ? "0" : "-100%"})` }}
    >
      {label}
      {keys && (
        <span className="keycaps">
          {keys.split("+").map((k) => (
            <kbd key={k}>{k}</kbd>
          ))}
        </span>
      )}
    </div>
  );
}

export function FrameOverlays() {
  const { UpdateOverlays } = slots;
  const prompt = useApp((s) => s.ui.prompt);
  const menu = useApp((s) => s.ui.menu);
  return (
    <>
      {prompt && <Prompt prompt={prompt} />}
      {menu && <Menu menu={menu} />}
      {UpdateOverlays && <UpdateOverlays />}
      <Tooltip />
    </>
  );
}
