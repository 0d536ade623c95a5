import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PaneStatus } from "../state/layout_types";
import { getState, setState } from "../state/app_state";
import type { Pane } from "../state/types";
import { leaf, load_layout } from "../test/layout_fixture";
import {
  attention_env,
  install_audio_unlock,
  jump_to_next_needing_input,
  next_needing_input,
  notification_body,
  notification_clicked,
  on_status_transition,
  play_chime,
  refresh_taskbar,
  refresh_window_title,
  reset_attention,
  SEEN_MS,
  tell_unseen,
  window_title,
} from "./attention";

let clock = 0;
let calls: string[];
let created = 0;
let sent = 0;

// An audio context that writes down the tones it is asked for.
function fake_audio(): AudioContext {
  const param = (name: string) => ({
    value: 0,
    setValueAtTime: (v: number, t: number) => calls.push(`${name} set ${v} @${t.toFixed(3)}`),
    linearRampToValueAtTime: (v: number, t: number) => calls.push(`${name} ramp ${v} @${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`${name} exp ${v} @${t.toFixed(3)}`),
  });
  const ctx = {
    state: "running",
    currentTime: 1,
    destination: {},
    resume: () => ((ctx.state = "running"), calls.push("resume"), Promise.resolve()),
    suspend: () => ((ctx.state = "suspended"), calls.push("suspend"), Promise.resolve()),
    createGain: () => ({ gain: param("gain"), connect() {} }),
    createOscillator: () => {
      const osc = {
        type: "sine",
        frequency: { value: 0 },
        connect() {},
        start: (t: number) => calls.push(`${osc.type} ${osc.frequency.value} start @${t.toFixed(3)}`),
        stop: (t: number) => calls.push(`stop @${t.toFixed(3)}`),
      };
      return osc;
    },
  };
  return ctx as unknown as AudioContext;
}

const tones = () => calls.filter((c) => / start /.test(c));
const chimes = () => tones().filter((c) => c.startsWith("sine")).length;

beforeEach(() => {
  reset_attention();
  clock = 10_000;
  calls = [];
  created = 0;
  sent = 0;
  Object.assign(attention_env, {
    mono: () => clock,
    set_title: (t: string) => (calls.push(`title ${t}`), Promise.resolve()),
    set_progress: (p: { status: number; progress?: number }) => (calls.push(`progress ${JSON.stringify(p)}`), Promise.resolve()),
    request_attention: (k: string) => (calls.push(`attention ${k}`), Promise.resolve()),
    permission_granted: () => (calls.push("permission?"), Promise.resolve(false)),
    request_permission: () => (calls.push("permission!"), Promise.resolve("granted")),
    send_notification: (title: string, body: string) => {
      sent++;
      calls.push(`notify ${title} | ${body}`);
      return Promise.resolve(sent);
    },
    raise_window: () => calls.push("raise"),
    create_audio: () => (created++, fake_audio()),
    toast: (text: string) => calls.push(`toast ${text}`),
    reveal: (id: string) => calls.push(`reveal ${id}`),
  });
  load_layout(
    [
      { id: "Work", tabs: [{ id: "t1", root: leaf("a") }, { id: "t2", root: leaf("b") }] },
      { id: "Home", tabs: [{ id: "t3", root: leaf("c") }] },
    ],
    {
      a: { agentId: "claude", state: "idle" },
      b: { agentId: "codex", state: "idle", title: "⠋ Fix the login form" },
      c: { agentId: "mystery", state: "idle" },
    },
  );
  setState({
    profiles: {
      ...getState().profiles,
      agents: [{ id: "codex", name: "Codex", command: "codex", installed: true, path: null, installHint: "", resumeArgs: null }],
    },
  });
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const set_states = (states: Record<string, PaneStatus>) =>
  setState({ panes: Object.fromEntries(Object.entries(getState().panes).map(([id, p]) => [id, { ...p, state: states[id] ?? p.state }])) });

describe("window title and taskbar", () => {
  it.each<[Record<string, PaneStatus>, string | null, string]>([
    [{}, null, "Corvane"],
    [{ a: "needs_you" }, null, "Corvane · 1 needs you"],
    [{ a: "needs_you", b: "needs_you", c: "needs_you" }, null, "Corvane · 3 need you"],
    [{ b: "needs_you" }, "work", "Corvane — work profile · 1 needs you"],
  ])("%j with profile %s", (states, profile, title) => {
    set_states(states);
    setState({ profile });
    expect(window_title(getState())).toBe(title);
  });

  it("set only on change", () => {
    refresh_window_title();
    set_states({ a: "working" });
    refresh_window_title();
    set_states({ a: "needs_you", b: "needs_you", c: "needs_you" });
    refresh_window_title();
    refresh_taskbar();
    set_states({ a: "idle", b: "idle", c: "idle" });
    refresh_window_title();
    expect(calls).toEqual([
      "title Corvane",
      'progress {"status":0}',
      'progress {"status":2}',
      "title Corvane · 3 need you",
      'progress {"status":3,"progress":100}',
      "title Corvane",
      'progress {"status":0}',
    ]);
  });
});

describe("transitions", () => {
  const pane = (id: string): Pane => getState().panes[id];

  it.each<[string, PaneStatus, PaneStatus, boolean, string[]]>([
    ["needs you out of sight", "working", "needs_you", false, ["needs", "attention critical", "notify Codex needs you | Fix the login form · Work"]],
    ["finished out of sight", "working", "done", false, ["done", "attention informational", "notify Codex finished | Fix the login form · Work"]],
    ["needs you in sight", "working", "needs_you", true, []],
    ["done after needs you", "needs_you", "done", false, []],
    ["working", "idle", "working", false, []],
  ])("%s", async (_name, from, to, visible, expected) => {
    setState({ windowFocused: false });
    on_status_transition(pane("b"), from, to, visible);
    await settle();
    const effects = calls
      .filter((c) => c.startsWith("notify") || c.startsWith("attention") || c.startsWith("sine"))
      .map((c) => (c === "sine 659.25 start @1.020" ? "needs" : c === "sine 523.25 start @1.020" ? "done" : c))
      .filter((c) => !c.startsWith("sine"));
    expect(effects).toEqual(expected);
    expect(calls[0]).toBe("title Corvane");
  });

  it.each([
    ["[ . ] Action Required | fix the parser | proj", "proj", "fix the parser · proj"],
    ["✋  Action Required (proj)", "proj", "Gemini CLI · proj"],
    ["◇  Ready (proj)", "proj", "Gemini CLI · proj"],
    ["run hello.py | proj", "proj", "run hello.py · proj"],
    ["⠋ Working… | run hello.py | other", "proj", "run hello.py | other · proj"],
    ["Fix <b>parser</b> & tests", "Home", "Fix <b>parser</b> & tests · Home"],
    ["✳ Ready for review - proj", "", "Ready for review - proj"],
    ["", "", "Gemini CLI"],
  ])("the body for the title %j in space %j is %j", (title, space, body) => {
    expect(notification_body(title, "Gemini CLI", space)).toBe(body);
  });

  it("names an unknown agent by its id and a task by the agent", async () => {
    on_status_transition(pane("c"), "working", "done", false);
    on_status_transition(pane("a"), "working", "needs_you", false);
    await settle();
    expect(calls.filter((c) => c.startsWith("notify")).sort()).toEqual(["notify claude needs you | claude · Work", "notify mystery finished | mystery · Home"]);
    expect(calls.filter((c) => c.startsWith("permission"))).toEqual(["permission?", "permission!"]);
    expect(calls.some((c) => c.startsWith("attention"))).toBe(false);
  });

  it("two agents finishing together: two notifications, one chime", async () => {
    on_status_transition(pane("a"), "working", "done", false);
    clock += 600;
    on_status_transition(pane("b"), "working", "done", false);
    await settle();
    expect(calls.filter((c) => c.startsWith("notify"))).toHaveLength(2);
    expect(chimes()).toBe(3);
    clock += 1200;
    on_status_transition(pane("c"), "working", "needs_you", false);
    expect(chimes()).toBe(5);
  });

  it("with notifications off the chime still plays", async () => {
    setState({ windowFocused: false, settings: { ...getState().settings, notifications: false } });
    on_status_transition(pane("a"), "working", "needs_you", false);
    await settle();
    expect(chimes()).toBe(2);
    expect(calls.filter((c) => c.startsWith("notify") || c.startsWith("attention"))).toEqual([]);
  });

  it("with the sound off nothing plays", () => {
    setState({ settings: { ...getState().settings, notifySound: false } });
    on_status_transition(pane("a"), "working", "needs_you", false);
    expect(created).toBe(0);
  });
});

// Pane a shows in the active tab of the focused window; b sits in the
// other tab. What shows in sight and is left before it was seen is told as
// if it had come out of sight.
describe("a needs-you or finish the user left before seeing it", () => {
  const pane = (id: string): Pane => getState().panes[id];
  const show_tab = (tabId: string) =>
    setState({ spaces: getState().spaces.map((sp) => (sp.id === "Work" ? { ...sp, activeTabId: tabId } : sp)) });
  const told = () => calls.filter((c) => c.startsWith("notify") || c.startsWith("attention")).sort();
  beforeEach(() => setState({ windowFocused: true }));

  it.each([
    ["another tab", () => show_tab("t2"), ["notify claude needs you | claude · Work"]],
    ["another window", () => setState({ windowFocused: false }), ["attention critical", "notify claude needs you | claude · Work"]],
  ])("shown in sight, and %s at once: told", async (_name, leave, expected) => {
    set_states({ a: "needs_you" });
    on_status_transition(pane("a"), "working", "needs_you", true);
    tell_unseen();
    await settle();
    expect(told()).toEqual([]);
    clock += 300;
    leave();
    tell_unseen();
    tell_unseen();
    await settle();
    expect(told()).toEqual(expected);
    expect(chimes()).toBe(2);
  });

  it("a finish left before it was seen is told; one seen in sight, or answered, is not", async () => {
    set_states({ a: "done" });
    on_status_transition(pane("a"), "working", "done", true);
    clock += SEEN_MS - 1;
    tell_unseen();
    show_tab("t2");
    tell_unseen();
    await settle();
    expect(told()).toEqual(["notify claude finished | claude · Work"]);

    calls = [];
    show_tab("t1");
    on_status_transition(pane("a"), "working", "needs_you", true);
    set_states({ a: "needs_you" });
    clock += SEEN_MS;
    tell_unseen();
    show_tab("t2");
    tell_unseen();
    // Answered in sight, then left.
    show_tab("t1");
    on_status_transition(pane("a"), "idle", "needs_you", true);
    on_status_transition(pane("a"), "needs_you", "working", true);
    set_states({ a: "working" });
    show_tab("t2");
    tell_unseen();
    await settle();
    expect(told()).toEqual([]);
  });
});

describe("chimes", () => {
  it("the needs chime: two notes, each a sine and a quieter triangle an octave up", () => {
    expect(play_chime("needs", 0.5)).toBe(true);
    expect(calls).toEqual([
      "gain set 0 @1.020",
      "gain ramp 1 @1.032",
      "gain exp 0.0001 @1.340",
      "sine 659.25 start @1.020",
      "stop @1.390",
      "gain set 0 @1.020",
      "gain ramp 0.18 @1.032",
      "gain exp 0.0001 @1.340",
      "triangle 1318.5 start @1.020",
      "stop @1.390",
      "gain set 0 @1.150",
      "gain ramp 1 @1.162",
      "gain exp 0.0001 @1.700",
      "sine 987.77 start @1.150",
      "stop @1.750",
      "gain set 0 @1.150",
      "gain ramp 0.18 @1.162",
      "gain exp 0.0001 @1.700",
      "triangle 1975.54 start @1.150",
      "stop @1.750",
    ]);
  });

  it("the done chime: three notes", () => {
    play_chime("done", 1);
    expect(tones()).toEqual([
      "sine 523.25 start @1.020",
      "triangle 1046.5 start @1.020",
      "sine 659.25 start @1.090",
      "triangle 1318.5 start @1.090",
      "sine 783.99 start @1.160",
      "triangle 1567.98 start @1.160",
    ]);
  });

  it.each<[string, () => boolean[], boolean[]]>([
    ["a second chime within 1.2 s is dropped", () => [play_chime("done", 1), play_chime("needs", 1)], [true, false]],
    ["a forced one plays", () => [play_chime("done", 1), play_chime("needs", 1, true)], [true, true]],
    [
      "a dropped one does not move the gap",
      () => [play_chime("done", 1), ((clock += 1000), play_chime("done", 1)), ((clock += 1000), play_chime("done", 1))],
      [true, false, true],
    ],
    ["a silent one moves it", () => [play_chime("done", 0), ((clock += 600), play_chime("done", 1))], [false, false]],
    ["volume 0 plays nothing", () => [play_chime("done", 0, true)], [false]],
  ])("%s", (_name, run, expected) => {
    expect(run()).toEqual(expected);
  });

  it("no audio: nothing plays and nothing breaks", () => {
    attention_env.create_audio = () => null;
    expect(play_chime("needs", 1, true)).toBe(false);
  });

  it("the audio runs only while a chime sounds, and a chime before the quiet moment keeps it running", () => {
    vi.useFakeTimers();
    try {
      const target = new EventTarget();
      install_audio_unlock(target);
      target.dispatchEvent(new Event("keydown"));
      const audio_calls = () => calls.filter((c) => c === "resume" || c === "suspend");
      vi.advanceTimersByTime(499);
      expect(audio_calls()).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(audio_calls()).toEqual(["suspend"]);
      // The done chime lasts 1.29 s, then half a second more.
      expect(play_chime("done", 1)).toBe(true);
      expect(audio_calls()).toEqual(["suspend", "resume"]);
      vi.advanceTimersByTime(1700);
      clock += 1700;
      expect(play_chime("needs", 1)).toBe(true);
      vi.advanceTimersByTime(1000);
      expect(audio_calls()).toEqual(["suspend", "resume"]);
      vi.advanceTimersByTime(300);
      expect(audio_calls()).toEqual(["suspend", "resume", "suspend"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("the first key or pointer press unlocks the audio, once", () => {
    const target = new EventTarget();
    install_audio_unlock(target);
    target.dispatchEvent(new Event("keydown"));
    target.dispatchEvent(new Event("pointerdown"));
    expect(created).toBe(1);
  });
});

describe("a click on a notification", () => {
  it("reveals its pane, and does nothing once the pane is closed", async () => {
    on_status_transition(getState().panes.b, "working", "needs_you", false);
    on_status_transition(getState().panes.c, "working", "done", false);
    await settle();
    // Ids are given in the order the notifications reached the desktop.
    const sent_titles = calls.filter((c) => c.startsWith("notify"));
    const id_of = (title: string) => sent_titles.findIndex((c) => c.startsWith(`notify ${title}`)) + 1;
    calls = [];
    notification_clicked(id_of("Codex needs you"));
    setState({ panes: Object.fromEntries(Object.entries(getState().panes).filter(([id]) => id !== "c")) });
    notification_clicked(id_of("mystery finished"));
    notification_clicked(99);
    expect(calls).toEqual(["raise", "reveal b"]);
  });
});

describe("jump to the next agent needing input", () => {
  it.each<[string, Record<string, Partial<Pane>>, string | null, string | undefined]>([
    ["needs you before done", { a: { state: "done", stateSince: 1 }, c: { state: "needs_you", stateSince: 5 } }, "b", "c"],
    ["oldest first", { b: { state: "needs_you", stateSince: 9 }, c: { state: "needs_you", stateSince: 5 } }, "a", "c"],
    ["skips the focused pane", { a: { state: "needs_you", stateSince: 1 }, c: { state: "needs_you", stateSince: 5 } }, "a", "c"],
    ["the focused one when alone", { a: { state: "needs_you", stateSince: 1 } }, "a", "a"],
    ["none", {}, "a", undefined],
  ])("%s", (_name, patch, focused, expected) => {
    setState({
      focusedPaneId: focused,
      panes: Object.fromEntries(Object.entries(getState().panes).map(([id, p]) => [id, { ...p, ...patch[id] }])),
    });
    expect(next_needing_input(getState())).toBe(expected);
  });

  it("reveals, or says all caught up", () => {
    jump_to_next_needing_input();
    set_states({ b: "needs_you" });
    jump_to_next_needing_input();
    expect(calls).toEqual(["toast All caught up — No agent is waiting for input.", "reveal b"]);
  });
});
