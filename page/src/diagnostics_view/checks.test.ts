import { describe, expect, it } from "vitest";
import { check_result, run_checks, summary, CHECKS, type Check, type Inputs } from "./checks";

const healthy: Inputs = {
  shells: ["Bash", "Zsh"],
  agents: ["Claude Code"],
  diagnostics: {
    git: "2.39.5",
    webview: "2.48.1",
    configDir: "/home/me/.config/corvane",
    configWritable: true,
    pty: true,
    sandbox: true,
    keyring: true,
    clipboard: true,
    notifications: true,
  },
  explorer: null,
  openrouter: null,
};

const with_facts = (patch: object): Inputs => ({ ...healthy, diagnostics: { ...healthy.diagnostics!, ...patch } });

describe("check results", () => {
  it.each<[string, Inputs, object]>([
    ["shells", healthy, { status: "pass", detail: "Bash, Zsh" }],
    ["shells", { ...healthy, shells: [] }, { status: "fail", detail: "none found" }],
    ["agents", { ...healthy, agents: [] }, { status: "warn", detail: "none on PATH" }],
    ["git", with_facts({ git: null }), { status: "warn", detail: "not found" }],
    ["git", with_facts({ git: "" }), { status: "warn", detail: "not found" }],
    ["conpty", with_facts({ pty: false }), { status: "fail", detail: "can't open /dev/ptmx" }],
    ["webview", healthy, { status: "pass", detail: "2.48.1 · sandboxed" }],
    ["webview", with_facts({ sandbox: false }), { status: "warn", detail: "2.48.1 · sandbox off" }],
    ["webview", with_facts({ webview: null }), { status: "fail", detail: "version unknown" }],
    ["keyring", with_facts({ keyring: false }), { status: "fail", detail: "no Secret Service on the session bus" }],
    ["keyring", { ...healthy, diagnostics: null }, { status: "fail" }],
    ["config", with_facts({ configWritable: false }), { status: "fail", detail: "can't write to /home/me/.config/corvane" }],
    ["config", { ...healthy, diagnostics: null }, { status: "fail", detail: "unknown" }],
    ["clipboard", with_facts({ clipboard: false }), { status: "warn", detail: "no display to reach" }],
    ["notifications", with_facts({ notifications: false }), { status: "warn", detail: "no notification service" }],
    ["explorer", healthy, { status: "pass", detail: "off (optional)" }],
    ["explorer", { ...healthy, explorer: { installed: true, exeMatches: true, exe: "" } }, { status: "pass", detail: "on" }],
    [
      "explorer",
      { ...healthy, explorer: { installed: true, exeMatches: false, exe: "" } },
      { status: "warn", detail: "points to another Corvane build" },
    ],
    ["openrouter", healthy, { status: "pass", detail: "not set (optional)" }],
    [
      "openrouter",
      { ...healthy, openrouter: { configured: true, valid: true, label: "me", hint: "", usage: null, limit: null, isFreeTier: false, error: null } },
      { status: "pass", detail: "key works · me" },
    ],
    [
      "openrouter",
      { ...healthy, openrouter: { configured: true, valid: false, label: "", hint: "", usage: null, limit: null, isFreeTier: false, error: null } },
      { status: "warn", detail: "key rejected" },
    ],
  ])("%s", (id, inputs, expected) => expect(check_result(id, inputs)).toMatchObject(expected));

  it("gives every failing or warning check a fix", () => {
    const broken: Inputs = { shells: [], agents: [], diagnostics: null, explorer: { installed: true, exeMatches: false, exe: "" }, openrouter: null };
    for (const [id] of CHECKS) {
      const r = check_result(id, broken);
      if (r.status !== "pass") expect(r.fix, id).toBeTruthy();
    }
  });
});

describe("run_checks", () => {
  it("publishes each check running then done, in order, and ends with the summary", async () => {
    const seen: Check[][] = [];
    const waits: number[] = [];
    const { shells, agents, ...host } = with_facts({ git: null });
    await run_checks((c) => seen.push(c), {
      local: () => ({ shells, agents }),
      host: async () => host,
      wait: async (ms) => void waits.push(ms),
    });
    expect(seen[0].every((c) => c.status === "pending")).toBe(true);
    expect(seen[1][0].status).toBe("running");
    const last = seen[seen.length - 1];
    expect(summary(last)).toMatchObject({ running: false, passed: CHECKS.length - 1, warnings: 1, failed: 0 });
    expect(waits).toEqual(Array(CHECKS.length - 1).fill(90));
    // each list is a fresh copy
    expect(new Set(seen).size).toBe(seen.length);
  });
  it("answers the page's own checks at once and keeps the host's pending until it answers", async () => {
    let last: Check[] = [];
    let answer: (facts: Omit<Inputs, "shells" | "agents">) => void = () => undefined;
    const host = new Promise<Omit<Inputs, "shells" | "agents">>((r) => (answer = r));
    let paused = 0;
    const run = run_checks((c) => (last = c), {
      local: () => ({ shells: healthy.shells, agents: healthy.agents }),
      host: () => host,
      wait: async () => void paused++,
    });
    await new Promise((r) => setTimeout(r, 0));
    const status = (c: Check[]) => Object.fromEntries(c.map((x) => [x.id, x.status]));
    expect(status(last)).toEqual({ ...Object.fromEntries(CHECKS.map(([id]) => [id, "pending"])), shells: "pass", agents: "pass" });
    expect(summary(last)).toMatchObject({ running: true, done: 2 });
    const { shells: _s, agents: _a, ...facts } = healthy;
    answer(facts);
    await run;
    expect(summary(last)).toMatchObject({ running: false, passed: CHECKS.length });
  });

  it("counts the checks not pending while running", () => {
    const checks: Check[] = CHECKS.map(([id, label], i) => ({ id, label, status: i < 2 ? "pass" : i === 2 ? "running" : "pending" }));
    expect(summary(checks)).toMatchObject({ running: true, done: 3 });
  });
});
