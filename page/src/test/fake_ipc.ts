// A stand-in for the window bridge in unit tests: records every command and
// answers from a table (a missing command rejects as the host does).
export type Unlisten = () => void;

export interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

export const sent: Sent[] = [];
type Answer = unknown | ((args: Record<string, unknown>) => unknown);
const answers = new Map<string, Answer>();
const listeners = new Map<string, ((m: { event: string; payload: unknown }) => void)[]>();
// Events whose subscription the bridge refuses, with its error.
const refused = new Map<string, unknown>();

export function answer(cmd: string, value: (args: Record<string, unknown>) => unknown): void;
export function answer(cmd: string, value: unknown): void;
export function answer(cmd: string, value: Answer): void {
  answers.set(cmd, value);
}

export function reset_fake(): void {
  sent.length = 0;
  answers.clear();
  listeners.clear();
  refused.clear();
}

export function refuse_listen(event: string, error: unknown): void {
  refused.set(event, error);
}

export function sent_names(): string[] {
  return sent.map((s) => s.cmd);
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  sent.push({ cmd, args });
  if (!answers.has(cmd)) return Promise.reject(`Command ${cmd} not found`);
  const a = answers.get(cmd);
  try {
    const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
    return Promise.resolve(v as T);
  } catch (err) {
    return Promise.reject(String(err instanceof Error ? err.message : err));
  }
}

export function emit(event: string, payload: unknown): void {
  for (const h of listeners.get(event) ?? []) h({ event, payload });
}

export function listen<T>(event: string, handler: (m: { event: string; payload: T }) => void): Promise<Unlisten> {
  if (refused.has(event)) return Promise.reject(refused.get(event));
  const list = listeners.get(event) ?? [];
  list.push(handler as (m: { event: string; payload: unknown }) => void);
  listeners.set(event, list);
  return Promise.resolve(() => {});
}

export class Channel<T = Uint8Array> {
  readonly id = 0;
  onmessage: (message: T) => void;
  onclose: () => void = () => {};
  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// The main window, over the same recorded commands as the shell's own.
const window_call = (cmd: string) => () => invoke<void>(`plugin:window|${cmd}`, { label: "main" });

export function getCurrentWindow() {
  return {
    label: "main",
    show: window_call("show"),
    setFocus: window_call("set_focus"),
    close: window_call("close"),
    destroy: window_call("destroy"),
    async onCloseRequested(handler: () => void): Promise<Unlisten> {
      const unlisten = await listen("window:close-requested", () => handler());
      await invoke("plugin:event|listen", { event: "window:close-requested" });
      return unlisten;
    },
  };
}

export function openDialog(options: Record<string, unknown> = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}
