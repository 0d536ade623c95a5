// Draws a React tree with the terminal renderer into a small xterm.js
// terminal: the renderer writes its frames to the terminal and reads its keys.
import "./shims/process";
import chalk from "chalk";
import { render, type Instance } from "ink";
import { Terminal, type ITerminalOptions } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import type { ReactElement } from "react";
import { EventEmitter } from "./shims/events";
import { page_background } from "./theme";
import { dashboard_key } from "../keys/shortcuts";
import { TEXT_CONTRAST } from "../themes/themes";

// WebKitGTK has no way to tell the colour support; the terminal has it all.
chalk.level = 3;

class TermOut extends EventEmitter {
  isTTY = true;
  columns: number;
  rows: number;
  constructor(private term: Terminal) {
    super();
    this.columns = term.cols;
    this.rows = term.rows;
  }
  write(data: string, cb?: () => void): boolean {
    this.term.write(data);
    if (typeof cb === "function") cb();
    return true;
  }
}

class TermIn extends EventEmitter {
  isTTY = true;
  private queue: string[] = [];
  push(data: string): void {
    this.queue.push(data);
    this.emit("readable");
  }
  read(): string | null {
    return this.queue.shift() ?? null;
  }
  setRawMode(): this {
    return this;
  }
  setEncoding(): this {
    return this;
  }
  ref(): this {
    return this;
  }
  unref(): this {
    return this;
  }
}

export interface InkTerminal {
  term: Terminal;
  draw(tree: ReactElement): void;
  fit(): void;
  focus(): void;
  dispose(): void;
}

export function mount_ink_terminal(
  host: HTMLElement,
  options: Pick<ITerminalOptions, "fontSize" | "lineHeight">,
  on_key: (e: KeyboardEvent) => boolean,
  on_resize: () => void,
): InkTerminal {
  const bg = page_background();
  const term = new Terminal({
    fontFamily: '"JetBrains Mono Variable", "Cascadia Code", Consolas, monospace',
    ...options,
    scrollback: 0,
    cursorBlink: false,
    cursorInactiveStyle: "none",
    customGlyphs: true,
    convertEol: true,
    // The dashboards' dim tones stay readable on every theme's chrome.
    minimumContrastRatio: TEXT_CONTRAST,
    theme: { background: bg, cursor: bg, cursorAccent: bg, foreground: "#ededf0", selectionBackground: "#8f97ff33" },
  });
  const fitter = new FitAddon();
  term.loadAddon(fitter);
  term.open(host);
  try {
    fitter.fit();
  } catch {
    // not laid out yet: the size observer fits it later
  }
  term.attachCustomKeyEventHandler((e) => (e.type === "keydown" ? on_key(e) && dashboard_key(e) : true));
  const stdout = new TermOut(term);
  const stdin = new TermIn();
  const data = term.onData((d) => stdin.push(d));
  let instance: Instance | null = null;
  let last: ReactElement | null = null;
  const resized = term.onResize(({ cols, rows }) => {
    stdout.columns = cols;
    stdout.rows = rows;
    term.clear();
    term.write("\x1b[2J\x1b[3J\x1b[H");
    stdout.emit("resize");
    on_resize();
  });
  return {
    term,
    draw(tree) {
      last = tree;
      if (instance) instance.rerender(tree);
      else
        instance = render(tree, {
          stdout: stdout as unknown as NodeJS.WriteStream,
          stdin: stdin as unknown as NodeJS.ReadStream,
          stderr: stdout as unknown as NodeJS.WriteStream,
          exitOnCtrlC: false,
          patchConsole: false,
        });
      void last;
    },
    fit() {
      try {
        fitter.fit();
      } catch {
        // hidden host: nothing to fit
      }
    },
    focus() {
      term.focus();
    },
    dispose() {
      data.dispose();
      resized.dispose();
      instance?.unmount();
      instance = null;
      term.write("\x1b[2J\x1b[H\x1b[?25h");
      term.dispose();
    },
  };
}
