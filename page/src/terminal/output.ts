// Output feeding: a run's output queued, handed to the emulator a little at
// a time, acknowledged once parsed, and the end of the process shown after it.
import { host_api } from "../host/host_api";
import {
  AckBatcher,
  FeedPacer,
  HIDDEN_BUDGET_MS,
  HIDDEN_TYPING_BUDGET_MS,
  HiddenFeed,
  OTHERS_WRITE_BYTES,
  TYPING_STRETCH_MS,
  WriteJoiner,
} from "./flow";
import { terminal_question } from "./questions";
import { type PaneRun, type PaneTerminal, key_trace, now, records } from "./records";

// Unparsed output the emulator holds at most per pane, in bytes and in
// writes; the rest of what the host has in flight (up to 4 MiB) waits in the
// run's queue, where a restart can drop it. Refilling is synchronous, so the
// emulator never runs dry.
const EMULATOR_AHEAD_BYTES = 64 * 1024;
const EMULATOR_AHEAD_WRITES = 2;
const joiner = new WriteJoiner();
const NOTHING = new Uint8Array(0);

export function new_run(rec: PaneTerminal): PaneRun {
  const run: PaneRun = { hostId: null, unacked: 0, queue: [], inEmulator: 0, writes: 0, ended: false, atEnd: null, inSight: true, asks: false };
  rec.run = run;
  rec.ack.cancel();
  rec.ack = new AckBatcher((bytes) => {
    if (run.hostId !== null) void host_api.ack(run.hostId, bytes);
    else run.unacked += bytes;
  });
  return run;
}

export const pacer = new FeedPacer(now, TYPING_STRETCH_MS);
// Panes out of sight: one round for all of them at a time, which goes with
// the other panes' output while a pane is typed into.
const hidden_round = {};
export const hidden = new HiddenFeed(
  now,
  () => (pacer.typing() ? HIDDEN_TYPING_BUDGET_MS : HIDDEN_BUDGET_MS),
  (round) => pacer.feed(hidden_round, round),
);

export let bytes_received = 0;
// How output arrives, for the benchmarks: the number of messages and the
// sizes of the last few.
export const output_messages = { count: 0, last: [] as number[] };
const KEPT_SIZES = 50;

export function on_output(rec: PaneTerminal, run: PaneRun, ack: AckBatcher, bytes: Uint8Array): void {
  if (key_trace && bytes.length <= 64) key_trace("page-output");
  rec.lastOutputAt = now();
  if (!run.asks && terminal_question(bytes)) run.asks = true;
  bytes_received += bytes.length;
  output_messages.count++;
  output_messages.last.push(bytes.length);
  if (output_messages.last.length > KEPT_SIZES) output_messages.last.shift();
  run.queue.push(bytes);
  feed_emulator(rec, run, ack);
}

function feed_emulator(rec: PaneTerminal, run: PaneRun, ack: AckBatcher): void {
  if (rec.run !== run) return;
  if (run.queue.length === 0) {
    run.asks = false;
    run_end_after_output(rec, run);
    return;
  }
  // A question to the terminal is answered at once, in sight or not.
  if (run.asks) {
    hidden.drop(rec);
    hand_over(rec, run, ack);
    return;
  }
  if (rec.container === null) {
    hidden.want(rec, (most, parsed) => hand_over(rec, run, ack, most, 1, parsed));
    return;
  }
  hidden.drop(rec);
  pacer.feed(rec, (held) => (held ? hand_over(rec, run, ack, OTHERS_WRITE_BYTES, 1) : hand_over(rec, run, ack)));
}

// A pane coming into sight takes its output at full speed at once.
export function output_in_sight(rec: PaneTerminal): void {
  tell_sight(rec);
  if (rec.run) feed_emulator(rec, rec.run, rec.ack);
}

// The host holds a pane's program back sooner while the pane is out of
// sight: the rounds above parse little of it at a time, and what is held
// for it only shows later once its program stops.
export function tell_sight(rec: PaneTerminal): void {
  const run = rec.run;
  const inSight = rec.container !== null;
  if (!run || run.hostId === null || run.inSight === inSight) return;
  run.inSight = inSight;
  void host_api.inSight(run.hostId, inSight);
}

export function output_gone(rec: PaneTerminal): void {
  hidden.drop(rec);
}

function hand_over(
  rec: PaneTerminal,
  run: PaneRun,
  ack: AckBatcher,
  most = Infinity,
  writes = EMULATOR_AHEAD_WRITES,
  parsed?: (ms: number) => void,
): boolean {
  let handed = false;
  while (
    run.inEmulator < EMULATOR_AHEAD_BYTES &&
    run.writes < writes &&
    run.queue.length > 0 &&
    rec.run === run
  ) {
    handed = true;
    const { bytes, joined } = joiner.take(run.queue, most);
    const size = bytes.length;
    run.inEmulator += size;
    run.writes++;
    // An empty write just before: its callback runs as the parsing of these
    // bytes begins, which may be well after they were handed over.
    let began = 0;
    if (parsed) rec.term.write(NOTHING, () => (began = now()));
    rec.term.write(bytes, () => {
      // Parsed: the emulator keeps no reference to the bytes.
      if (joined) joiner.release(joined);
      run.inEmulator -= size;
      run.writes--;
      parsed?.(now() - began);
      if (rec.run !== run) return;
      rec.screenVersion++;
      rec.paint.parsed(rec.term, size, rec.lastInputAt);
      ack.parsed(size);
      feed_emulator(rec, run, ack);
    });
  }
  run_end_after_output(rec, run);
  return handed;
}

// The exit event and the output travel apart: the end of a process is shown
// once the last of its output has gone to the emulator, whose writes keep
// their order, so nothing it printed lands after the exit notice.
export function after_output(rec: PaneTerminal, fn: () => void): void {
  const run = rec.run;
  if (!run || (run.ended && run.queue.length === 0)) fn();
  else run.atEnd = fn;
}

export function run_end_after_output(rec: PaneTerminal, run: PaneRun): void {
  if (!run.ended || run.queue.length > 0 || !run.atEnd) return;
  const fn = run.atEnd;
  run.atEnd = null;
  if (rec.run === run) fn();
}

export function print_to_terminal(paneId: string, text: string): void {
  records.get(paneId)?.term.write(text);
}
