// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../ipc", () => import("../test/fake_ipc"));
import { plug } from "../registry/plugins";
import { set_ui } from "../state/actions";
import { setState } from "../state/app_state";
import { guard_key, install_focus_keeper, lend_keyboard, open_layer, terminal_may_focus, top_layer, window_focus_changed } from "./focus";
import { plug_quiet } from "../test/stand_ins";

plug_quiet("settle_visible_panes");

let terminal: HTMLTextAreaElement;
const closers: (() => void)[] = [];

function overlay(html: string): HTMLElement {
  const el = document.createElement("div");
  el.innerHTML = html;
  document.body.appendChild(el);
  return el;
}

function open(el: HTMLElement): () => void {
  const close = open_layer(el);
  closers.push(close);
  return () => {
    close();
    el.remove();
  };
}

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

beforeEach(() => {
  document.body.innerHTML = "";
  const pane = document.createElement("div");
  pane.dataset.paneId = "p1";
  terminal = document.createElement("textarea");
  terminal.className = "xterm-helper-textarea";
  pane.appendChild(terminal);
  document.body.appendChild(pane);
  setState({ focusedPaneId: "p1" });
  plug({ focus_terminal: () => (terminal_may_focus() ? terminal.focus() : undefined) });
  terminal.focus();
});
afterEach(() => {
  while (closers.length) closers.pop()!();
  set_ui({ prompt: null, palette: false, settings: false, modelPicker: false });
});

describe("the keyboard's owner", () => {
  it.each([
    ["a prompt's field", '<div role="dialog"><h2>Rename tab</h2><input class="f"><button>OK</button></div>', "input.f"],
    ["a dialog that names its own target", '<div><input><div class="box" tabindex="-1" data-autofocus></div></div>', ".box"],
    ["a menu without fields", '<div class="menu" tabindex="-1"><button>Copy</button></div>', ".menu"],
    ["a dashboard drawn later", '<div class="scrim"><header><button>Close</button></header></div>', null],
  ])("%s takes the keyboard from the terminal and gives it back on close", async (_, html, sel) => {
    const el = overlay(html);
    const close = open(el);
    const want = sel ? el.querySelector(sel) ?? el : el;
    expect(document.activeElement).toBe(want);
    close();
    await frame();
    expect(document.activeElement).toBe(terminal);
  });

  it("draws each overlay above the one it was opened from, and gives the keys back to its opener", () => {
    const settings = overlay('<div><button class="chip">Choose a model</button></div>');
    const closeSettings = open(settings);
    const chip = settings.querySelector<HTMLButtonElement>(".chip")!;
    // Laid out on screen (jsdom lays out nothing).
    chip.getClientRects = () => [new DOMRect(0, 0, 80, 20)] as unknown as DOMRectList;
    chip.focus();
    // The picker comes later in the page, or earlier: it is drawn on top either way.
    const picker = document.createElement("div");
    picker.innerHTML = "<input>";
    document.body.insertBefore(picker, document.body.firstChild);
    const closePicker = open(picker);
    expect(Number(picker.style.zIndex)).toBeGreaterThan(Number(settings.style.zIndex));
    expect(top_layer()).toBe(picker);
    expect(document.activeElement).toBe(picker.querySelector("input"));
    closePicker();
    expect(document.activeElement).toBe(chip);
    expect(top_layer()).toBe(settings);
    closeSettings();
  });

  it("lets no key reach a terminal while an overlay is open, and takes the keyboard back", () => {
    const el = overlay("<input>");
    open(el);
    const seen: string[] = [];
    terminal.addEventListener("keydown", (e) => seen.push(e.key));
    terminal.focus();
    const key = new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true });
    terminal.dispatchEvent(key);
    expect(guard_key(key)).toBe(true);
    expect(key.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(el.querySelector("input"));
    // Escape still goes on, to close the overlay.
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    Object.defineProperty(escape, "target", { value: terminal });
    expect(guard_key(escape)).toBe(false);
    // A key in the overlay's own field is the field's.
    const inField = new KeyboardEvent("keydown", { key: "y", bubbles: true, cancelable: true });
    Object.defineProperty(inField, "target", { value: el.querySelector("input") });
    expect(guard_key(inField)).toBe(false);
  });

  it("keeps the terminal from taking the keyboard while an overlay is asked for but not yet drawn", () => {
    expect(terminal_may_focus()).toBe(true);
    set_ui({ palette: true });
    expect(terminal_may_focus()).toBe(false);
    const key = new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true });
    Object.defineProperty(key, "target", { value: terminal });
    expect(guard_key(key)).toBe(true);
    set_ui({ palette: false });
    expect(terminal_may_focus()).toBe(true);
  });
});

describe("the keyboard given back when the last overlay closes", () => {
  // Laid out on screen (jsdom lays out nothing).
  const on_screen = (el: HTMLElement) => (el.getClientRects = () => [new DOMRect(0, 0, 80, 20)] as unknown as DOMRectList);
  it.each([
    ["the code view's editor", '<aside data-keyboard-home><div class="o" contenteditable="true"></div></aside>', true],
    ["the composer's text box", '<textarea class="o"></textarea>', true],
    ["a terminal's find field", '<input class="o">', true],
    ["a selected row of the Changes panel", '<aside data-keyboard-home><button class="o">a.txt</button></aside>', true],
    ["a button elsewhere", '<button class="o">New session</button>', false],
  ])("opened from %s, the store closing it first", async (_, html, back) => {
    install_focus_keeper();
    const opener = overlay(html).querySelector<HTMLElement>(".o")!;
    on_screen(opener);
    opener.tabIndex = 0;
    opener.focus();
    // The palette, the settings, a prompt: the store says open, then the view draws.
    set_ui({ palette: true });
    const palette = overlay("<input>");
    const close = open(palette);
    expect(document.activeElement).toBe(palette.querySelector("input"));
    // The store says closed before the view goes: its own hand-back comes first.
    set_ui({ palette: false });
    close();
    await frame();
    await frame();
    expect(document.activeElement).toBe(back ? opener : terminal);
  });

  it("gives the keyboard to the focused pane when what had it is gone", async () => {
    install_focus_keeper();
    const home = overlay('<aside data-keyboard-home><input class="o"></aside>');
    const opener = home.querySelector<HTMLElement>(".o")!;
    on_screen(opener);
    opener.focus();
    set_ui({ prompt: { title: "Close a.txt?", message: "", confirmLabel: "Close", confirmOnly: true, onSubmit: () => undefined } });
    const close = open(overlay("<button>Close</button>"));
    home.remove();
    set_ui({ prompt: null });
    close();
    await frame();
    await frame();
    expect(document.activeElement).toBe(terminal);
  });
});

describe("views that take the keyboard without holding it (the overview, the composer)", () => {
  const on_screen = (el: HTMLElement) => (el.getClientRects = () => [new DOMRect(0, 0, 80, 20)] as unknown as DOMRectList);
  // Opened over what has the keyboard; closed as React closes a view: the
  // hand-back first, then the element goes.
  const lend = (html = '<div class="view" tabindex="-1"><textarea data-autofocus></textarea></div>') => {
    const view = overlay(html).firstElementChild as HTMLElement;
    const give_back = lend_keyboard(view);
    return {
      view,
      close: () => {
        give_back();
        view.remove();
      },
    };
  };
  const settle = async () => {
    await frame();
    await frame();
  };

  it.each([
    ["the code view's editor", '<aside data-keyboard-home><div class="o" tabindex="0"></div></aside>', true],
    ["the composer's text box", '<textarea class="o"></textarea>', true],
    ["a terminal's find field", '<input class="o">', true],
    ["a selected row of the Changes panel", '<aside data-keyboard-home><button class="o">b.txt</button></aside>', true],
    ["a button elsewhere", '<button class="o">Overview</button>', false],
  ])("opened from %s, gives the keys back there when closed", async (_, html, back) => {
    install_focus_keeper();
    const opener = overlay(html).querySelector<HTMLElement>(".o")!;
    on_screen(opener);
    opener.focus();
    const { view, close } = lend();
    expect(document.activeElement).toBe(view.querySelector("textarea"));
    close();
    await settle();
    expect(document.activeElement).toBe(back ? opener : terminal);
  });

  it("opened from a pane, gives the keys back to the focused pane", async () => {
    install_focus_keeper();
    const { view, close } = lend('<div class="view" tabindex="-1"></div>');
    expect(document.activeElement).toBe(view);
    close();
    await settle();
    expect(document.activeElement).toBe(terminal);
  });

  it("gives the keys back to where they last came from, and leaves them where they went", async () => {
    install_focus_keeper();
    const field = overlay('<input class="find">').querySelector<HTMLElement>(".find")!;
    on_screen(field);
    const first = lend();
    // From the view to the find field and back: the field has them next.
    field.focus();
    first.view.querySelector("textarea")!.focus();
    first.close();
    await settle();
    expect(document.activeElement).toBe(field);

    const second = lend();
    terminal.focus();
    second.close();
    await settle();
    expect(document.activeElement).toBe(terminal);
  });
});

describe("the window coming back", () => {
  const hooks = { set_cursor_blink: () => undefined, poll_git: () => undefined };
  it.each([
    ["the code view's editor", true, '<aside data-keyboard-home><div class="cm-content" contenteditable="true"></div></aside>', ".cm-content"],
    ["a button of the code view", true, '<aside data-keyboard-home><button class="b">Go to file</button></aside>', ".b"],
    ["a text field", true, '<input class="f">', ".f"],
    ["a button elsewhere", false, '<button class="b">Close</button>', ".b"],
    ["nothing", false, "<div></div>", null],
  ])("with the keyboard left in %s, keeps it there: %s", (_, kept, html, sel) => {
    const el = overlay(html);
    const target = sel ? el.querySelector<HTMLElement>(sel)! : null;
    if (target) target.focus();
    else terminal.blur();
    // jsdom has no editing: the flag the browser derives from the attribute.
    if (target?.hasAttribute("contenteditable")) Object.defineProperty(target, "isContentEditable", { value: true });
    window_focus_changed(false, hooks);
    window_focus_changed(true, hooks);
    expect(document.activeElement).toBe(kept ? target : terminal);
  });
});

describe("Tab in an overlay", () => {
  // Tab pressed where the keyboard is: whether the page took it.
  const tab = (shift = false) => {
    const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, cancelable: true });
    return guard_key(Object.defineProperty(e, "target", { value: document.activeElement }));
  };
  // jsdom draws nothing: every element counts as drawn unless hidden here.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, "getClientRects").mockImplementation(function (this: HTMLElement) {
      return (this.hidden ? [] : [{}]) as unknown as DOMRectList;
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it("goes round the overlay's own stops, never to the overlay itself nor below it", () => {
    const el = overlay(
      '<div class="backdrop" tabindex="-1"><button class="cancel">Cancel</button><button disabled>Later</button><button hidden>Gone</button><button class="close">Close</button></div>',
    );
    open(el.firstElementChild as HTMLElement);
    const [cancel, close] = [el.querySelector<HTMLElement>(".cancel")!, el.querySelector<HTMLElement>(".close")!];
    expect(document.activeElement).toBe(el.firstElementChild);
    // From the overlay itself the browser's Tab goes on to its first stop.
    expect(tab()).toBe(false);
    cancel.focus();
    // Between stops the browser moves the keyboard.
    expect(tab()).toBe(false);
    close.focus();
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(cancel);
    expect(tab(true)).toBe(true);
    expect(document.activeElement).toBe(close);
  });
});
