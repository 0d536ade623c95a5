// An agent's "usage limit reached" message and when the limit resets, and
// the wait of an agent that retries after a rate limit or an error.

// null: no limit on screen; a record without `resetAt`: a limit whose reset
// time could not be read.
export interface UsageLimit {
  resetAt?: number;
  label?: string;
}

export const RESET_GRACE_MS = 60_000;
export const LONGEST_WAIT_MS = 86_400_000;

const LIMIT = /you[’']?ve hit your usage limit|usage limit reached|\blimit reached\b.*\bresets?\b/i;
const RELATIVE = /(?:try again|resets?) in ((?:\d+\s*(?:days?|d|hours?|hrs?|h|minutes?|mins?|m)\s*)+)/i;
const ABSOLUTE =
  /(?:try again at|resets?(?: at)?|reset at)\s+(\d{1,2})(?::(\d{2}))?\s*([ap]\.?m\.?)?(?:\s+on\s+(\d{1,2})\s+([a-z]{3})[a-z]*\s+(\d{4}))?/i;
// A reset on another day, as Codex gives it: "Dec 16th, 2026 12:31 AM"
// (the year may be left out).
const DATED =
  /(?:try again at|resets?(?: at)?|reset at)\s+([a-z]{3})[a-z]*\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(?:(\d{4}),?\s+)?(\d{1,2})(?::(\d{2}))?\s*([ap]\.?m\.?)?/i;
const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const MONTH_LABELS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const DAY_MS = 86_400_000;

function relative_ms(spec: string): number {
  let sum = 0;
  for (const [, n, unit] of spec.matchAll(/(\d+)\s*([a-z]+)/gi)) {
    const u = unit[0].toLowerCase();
    sum += Number(n) * (u === "d" ? DAY_MS : u === "h" ? 3_600_000 : 60_000);
  }
  return sum;
}

// A clock time from its hour, minutes and am/pm mark: [hours 0-24, minutes],
// or null where it is no time (an hour alone, out of range).
function clock_time(hour_text: string, minutes_text: string | undefined, mark_text: string | undefined): [number, number] | null {
  const hour = Number(hour_text);
  const minutes = minutes_text === undefined ? 0 : Number(minutes_text);
  const mark = mark_text?.toLowerCase();
  if (hour > 24 || minutes >= 60 || (mark === undefined && minutes_text === undefined)) return null;
  return [mark === undefined ? hour : (hour % 12) + (mark.includes("p") ? 12 : 0), minutes];
}

function absolute_reset(m: RegExpMatchArray, now: number): number | undefined {
  const time = clock_time(m[1], m[2], m[3]);
  if (!time) return undefined;
  const [h, minutes] = time;
  const month = m[5] ? MONTHS.indexOf(m[5].slice(0, 3).toLowerCase()) : -1;
  if (m[4] !== undefined && month >= 0) return new Date(Number(m[6]), month, Number(m[4]), h, minutes).getTime();
  const today = new Date(now);
  let at = new Date(today.getFullYear(), today.getMonth(), today.getDate(), h, minutes);
  if (at.getTime() <= now) at = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1, h, minutes);
  return at.getTime();
}

function dated_reset(m: RegExpMatchArray, now: number): number | undefined {
  const month = MONTHS.indexOf(m[1].slice(0, 3).toLowerCase());
  const day = Number(m[2]);
  const time = clock_time(m[4], m[5], m[6]);
  if (month < 0 || day < 1 || day > 31 || !time) return undefined;
  const [h, minutes] = time;
  if (m[3] !== undefined) return new Date(Number(m[3]), month, day, h, minutes).getTime();
  const year = new Date(now).getFullYear();
  const at = new Date(year, month, day, h, minutes).getTime();
  return at > now ? at : new Date(year + 1, month, day, h, minutes).getTime();
}

const day_start = (t: number) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

// Local time "15:00", "tomorrow 9:05" or "16 Dec 15:00".
export function reset_label(resetAt: number, now: number): string {
  const d = new Date(resetAt);
  const time = `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
  const today = new Date(now);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1).getTime();
  if (day_start(resetAt) === day_start(now)) return time;
  if (day_start(resetAt) === tomorrow) return `tomorrow ${time}`;
  return `${d.getDate()} ${MONTH_LABELS[d.getMonth()]} ${time}`;
}

const LIMITS = new RegExp(LIMIT.source, "gi");

// The usage-limit messages on the rows, read as one text (a message may wrap
// over rows): how many, and the latest with its reset time.
export function read_usage_limits(rows: string[], now: number): { count: number; latest: UsageLimit | null } {
  const text = rows.join(" ").replace(/\s+/g, " ");
  const found = [...text.matchAll(LIMITS)];
  if (!found.length) return { count: 0, latest: null };
  const tail = text.slice(found[found.length - 1].index);
  let resetAt: number | undefined;
  const rel = tail.match(RELATIVE);
  const sum = rel ? relative_ms(rel[1]) : 0;
  if (sum > 0) resetAt = now + sum;
  else {
    const dated = tail.match(DATED);
    const abs = dated ? null : tail.match(ABSOLUTE);
    if (dated) resetAt = dated_reset(dated, now);
    else if (abs) resetAt = absolute_reset(abs, now);
  }
  return { count: found.length, latest: resetAt === undefined ? {} : { resetAt, label: reset_label(resetAt, now) } };
}

// A limit on the last rows.
export function scan_usage_limit(rows: string[], now: number): UsageLimit | null {
  return read_usage_limits(rows.slice(-12), now).latest;
}

export function usage_limit_activity(limit: UsageLimit): string {
  return limit.label ? `Usage limit · resets ${limit.label}` : "Usage limit";
}

// A program waiting to try again: "429 Rate limited · retrying in 9s ·
// attempt 6/10", "Rate limit reached [retrying in 18s attempt #4]",
// "Retrying (1/3) in 2s...", "retrying in 19m 14s".
const RETRY = /\bretry(?:ing)?\b(?:\s*\(\d+\/\d+\))?\s+in\s+((?:\d+\s*(?:h|hours?|m|mins?|minutes?|s|secs?|seconds?)\b\s*)+)/i;
const RATE_LIMIT = /\brate[ _-]?limit|\b429\b|too many requests|\bquota\b/i;
const UNIT_LABEL: [RegExp, string][] = [
  [/^h/i, "h"],
  [/^m/i, "m"],
  [/^s/i, "s"],
];

// The wait on the last rows, as "Rate limit · retrying in 9s" (or
// "Retrying in 9s" after another error), or null.
export function scan_retry_wait(rows: string[]): string | null {
  const text = rows.slice(-12).join(" ").replace(/\s+/g, " ");
  const m = text.match(RETRY);
  if (!m) return null;
  const wait = [...m[1].matchAll(/(\d+)\s*([a-z]+)/gi)]
    .map(([, n, unit]) => `${n}${UNIT_LABEL.find(([re]) => re.test(unit))?.[1] ?? ""}`)
    .join(" ");
  return RATE_LIMIT.test(text) ? `Rate limit · retrying in ${wait}` : `Retrying in ${wait}`;
}
