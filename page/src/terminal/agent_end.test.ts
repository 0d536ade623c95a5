import { beforeEach, describe, expect, it } from "vitest";
import { getState } from "../state/app_state";
import { on_pane_meta, reset_status_engine, status_env } from "../status/engine";
import { leaf, load_layout, split } from "../test/layout_fixture";
import { launched_agent_ended } from "./agent_end";

beforeEach(() => {
  reset_status_engine();
  status_env.pane_for_host = (id: number) => `p${id}`;
  load_layout([{ id: "app", tabs: [{ id: "t", root: split("s", "row", leaf("p1"), leaf("p2")) }] }], {
    p1: {
      agentId: "opencode",
      launchedAgent: true,
      state: "working",
      title: "OC | Fix the parser",
      activity: "Reading src/parser.ts",
      sessionId: "ses_1",
      used: true,
      provider: "openrouter",
      model: "x/y",
      usage: { tokens: 10, output: 2 },
    },
    p2: { agentId: "pi", state: "idle", title: "pi" },
  });
});

describe("launched_agent_ended", () => {
  it("leaves the plain shell the agent ran in: no agent, status, provider or conversation", () => {
    launched_agent_ended("p1");
    const p = getState().panes.p1;
    expect(p).toMatchObject({ launchedAgent: false, state: "none", title: "", titleSpinning: false, activity: "", profileId: "bash" });
    for (const gone of ["agentId", "provider", "model", "sessionId", "resume", "used", "usage"] as const) expect(p[gone]).toBeUndefined();
    // An agent typed in it later is found as in any shell pane.
    on_pane_meta({ id: 1, kind: "agent", value: "pi", extra: "" });
    expect(getState().panes.p1).toMatchObject({ agentId: "pi", launchedAgent: false, state: "idle" });
  });

  it("leaves panes that were not started as agents alone", () => {
    const before = getState().panes.p2;
    launched_agent_ended("p2");
    launched_agent_ended("gone");
    expect(getState().panes.p2).toBe(before);
  });
});
