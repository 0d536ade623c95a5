// Reset times are local: the table runs in a fixed zone.
process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import { scan_retry_wait, scan_usage_limit } from "./usage_limit";

const at = (text: string) => new Date(text).getTime();
const NOW = at("2026-03-10T16:00:00");

describe("usage-limit scan", () => {
  it.each<[string, string, string | null, string | null]>([
    ["relative hours and minutes", "You've hit your usage limit. Try again in 2 hours 5 minutes.", "2026-03-10T18:05:00", "18:05"],
    ["relative short units", "Usage limit reached · resets in 1h 30m", "2026-03-10T17:30:00", "17:30"],
    ["relative days cross midnight", "You’ve hit your usage limit, try again in 1 day 2 hrs", "2026-03-11T18:00:00", "tomorrow 18:00"],
    ["pm already passed today", "You've hit your usage limit. Try again at 3pm.", "2026-03-11T15:00:00", "tomorrow 15:00"],
    ["pm still to come", "You've hit your usage limit. Try again at 5:30 p.m.", "2026-03-10T17:30:00", "17:30"],
    ["24-hour time", "Usage limit reached. Resets at 15:30", "2026-03-11T15:30:00", "tomorrow 15:30"],
    ["12 am is midnight", "usage limit reached, resets 12am", "2026-03-11T00:00:00", "tomorrow 0:00"],
    ["with its date", "You've hit your usage limit. Try again at 9:15 am on 14 March 2026.", "2026-03-14T09:15:00", "14 Mar 9:15"],
    ["limit reached, resets", "5-hour limit reached ∙ resets 7pm", "2026-03-10T19:00:00", "19:00"],
    [
      "another day, month first (Codex)",
      "■ You’ve hit your usage limit. Upgrade to Pro, visit the settings or try again at Mar 11th, 2026 12:31 AM.",
      "2026-03-11T00:31:00",
      "tomorrow 0:31",
    ],
    ["another day without its year", "You've hit your usage limit. Try again at Mar 2nd 9:05 AM.", "2027-03-02T09:05:00", "2 Mar 9:05"],
  ])("%s", (_name, message, reset, label) => {
    const found = scan_usage_limit(["earlier output", message, "> "], NOW);
    expect(found).toEqual(reset === null ? {} : { resetAt: at(reset), label });
  });

  it.each([
    ["an hour alone is no time", "You've hit your usage limit. Try again at 3."],
    ["no time at all", "Usage limit reached."],
    ["minutes out of range", "Usage limit reached. Resets at 10:75"],
  ])("%s: a limit without reset", (_name, message) => {
    expect(scan_usage_limit([message], NOW)).toEqual({});
  });

  it.each([
    ["no message", ["All good", "try again in 5 minutes"]],
    ["message scrolled past the last 12 rows", ["Usage limit reached. Resets at 17:00", ...Array(12).fill("work")]],
  ])("%s: no limit", (_name, rows) => {
    expect(scan_usage_limit(rows, NOW)).toBeNull();
  });

  it("reads a message wrapped over rows", () => {
    const rows = ["You've hit your usage", "limit. Try again in 45", "minutes."];
    expect(scan_usage_limit(rows, NOW)).toEqual({ resetAt: NOW + 45 * 60_000, label: "16:45" });
  });
});

// The waits as the programs word them (Claude Code, OpenCode wrapped in a
// narrow pane, Pi, a long wait), and rows that only speak of retrying.
describe("retry-wait scan", () => {
  it.each<[string, string[], string | null]>([
    ["a rate limit with its attempt", ["✻ 429 Rate limited · retrying in 9s · attempt 6/10"], "Rate limit · retrying in 9s"],
    ["another error", ["✻ API error · retrying in 1s · attempt 2/10"], "Retrying in 1s"],
    [
      "wrapped in a narrow pane",
      ["   ⬝⬝⬝⬝⬝⬝■■ Rate limit reached [retrying in 5s attempt #5] esc", "                                                   interrupt"],
      "Rate limit · retrying in 5s",
    ],
    ["the count before the time", [" Error: 429 Rate limit reached", " ⠇ Retrying (1/3) in 2s... (escape to cancel)"], "Rate limit · retrying in 2s"],
    ["minutes and seconds", ["Rate limit reached … retrying in 19m 14s"], "Rate limit · retrying in 19m 14s"],
    ["a retry that gave up", [" Error: Retry failed after 3 attempts: 429 Rate limit reached"], null],
    ["words about retrying", ["I'll retry the tests in a moment."], null],
  ])("%s", (_name, rows, wait) => {
    expect(scan_retry_wait(rows)).toBe(wait);
  });
});
