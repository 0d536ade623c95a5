// A process object for the terminal renderer in the page: no environment,
// no exit, no signals.
import { EventEmitter } from "./events";

class Process extends EventEmitter {
  env: Record<string, string | undefined> = { FORCE_COLOR: "3", TERM: "xterm-256color" };
  argv: string[] = [];
  platform = "linux";
  versions: Record<string, string> = {};
  exitCode: number | undefined = undefined;
  stdout = { isTTY: false, columns: 80, rows: 24, write: () => true, on() {}, off() {} };
  stderr = { isTTY: false, columns: 80, rows: 24, write: () => true, on() {}, off() {} };
  stdin = { isTTY: false, on() {}, off() {} };
  cwd(): string {
    return "/";
  }
  nextTick(fn: (...a: unknown[]) => void, ...args: unknown[]): void {
    queueMicrotask(() => fn(...args));
  }
  exit(): void {}
  kill(): boolean {
    return false;
  }
  hrtime = Object.assign((): [number, number] => [Math.floor(performance.now() / 1000), 0], {
    bigint: () => BigInt(Math.round(performance.now() * 1e6)),
  });
  memoryUsage(): Record<string, number> {
    return { rss: 0, heapTotal: 0, heapUsed: 0 };
  }
}

const proc: Process = ((globalThis as Record<string, unknown>).process as Process | undefined) ?? new Process();
(globalThis as Record<string, unknown>).process ??= proc;

// Node's turn-end callback, which the renderer's scheduler uses.
const g = globalThis as Record<string, unknown>;
g.setImmediate ??= (fn: (...a: unknown[]) => void, ...args: unknown[]) => setTimeout(() => fn(...args), 0);
g.clearImmediate ??= (id: ReturnType<typeof setTimeout>) => clearTimeout(id);

export default proc;
export const env = proc.env;
export const argv = proc.argv;
export const platform = proc.platform;
export const stdout = proc.stdout;
export const stderr = proc.stderr;
export const stdin = proc.stdin;
export const nextTick = proc.nextTick.bind(proc);
export const cwd = proc.cwd.bind(proc);
export const exit = proc.exit.bind(proc);
export const on = proc.on.bind(proc);
export const off = proc.off.bind(proc);
export const once = proc.once.bind(proc);
export const emit = proc.emit.bind(proc);
export const versions = proc.versions;
