// Output feeding: a run's output queued, handed to the emulator a little at
// a time, acknowledged once parsed, and the end of the process shown after it.
import { host_api } from "../host/host_api";
import { AckBatcher, FeedPacer, TYPING_STRETCH_MS, WriteJoiner } from "./flow";
import { type PaneRun, type PaneTerminal, key_trace, now, records } from "./records";

// Unparsed output the emulator holds at most per pane, in bytes and in
// writes; the rest of what the host has in flight (up to 4 MiB) waits in the
// run's queue, where a restart can drop it. Refilling is synchronous, so the
// emulator never runs dry.
const EMULATOR_AHEAD_BYTES = 64 * 1024;
const EMULATOR_AHEAD_WRITES = 2;
const joiner = new WriteJoiner();

export function new_run(rec: PaneTerminal): PaneRun {
  const run: PaneRun = { hostId: null, unacked: 0, queue: [], inEmulator: 0, writes: 0, ended: false, atEnd: null };
  rec.run = run;
  rec.ack.cancel();
  rec.ack = new AckBatcher((bytes) => {
    if (run.hostId !== null) void host_api.ack(run.hostId, bytes);
    else run.unacked += bytes;
  });
  return run;
}

export const pacer = new FeedPacer(now, TYPING_STRETCH_MS);

export let bytes_received = 0;

export function on_output(rec: PaneTerminal, run: PaneRun, ack: AckBatcher, bytes: Uint8Array): void {
  if (key_trace && bytes.length <= 64) key_trace("page-output");
  rec.lastOutputAt = now();
  bytes_received += bytes.length;
  run.queue.push(bytes);
  feed_emulator(rec, run, ack);
}

function feed_emulator(rec: PaneTerminal, run: PaneRun, ack: AckBatcher): void {
  if (rec.run !== run) return;
  if (run.queue.length === 0) {
    run_end_after_output(rec, run);
    return;
  }
  pacer.feed(rec, () => hand_over(rec, run, ack));
}

function hand_over(rec: PaneTerminal, run: PaneRun, ack: AckBatcher): void {
  while (
    run.inEmulator < EMULATOR_AHEAD_BYTES &&
    run.writes < EMULATOR_AHEAD_WRITES &&
    run.queue.length > 0 &&
    rec.run === run
  ) {
    const { bytes, joined } = joiner.take(run.queue);
    const size = bytes.length;
    run.inEmulator += size;
    run.writes++;
    rec.term.write(bytes, () => {
      // Parsed: the emulator keeps no reference to the bytes.
      if (joined) joiner.release(joined);
      run.inEmulator -= size;
      run.writes--;
      if (rec.run !== run) return;
      rec.screenVersion++;
      rec.paint.parsed(rec.term, size, rec.lastInputAt);
      ack.parsed(size);
      feed_emulator(rec, run, ack);
    });
  }
  run_end_after_output(rec, run);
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
