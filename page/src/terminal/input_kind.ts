// What a pane's input is: the terminal's own answers, or the user's keys,
// and among those a prompt sent (Enter on text typed since the last Enter).

// What the emulator sends without a key being pressed: answers to a
// program's queries (device attributes, cursor position, modes, window size,
// colours, keyboard protocol), focus reports and mouse reports.
const REPORTS =
  /\x1b\[(?:[?>=]?[\d;]*c|\??\d+;\d+R|\d*n|[IO]|\??[\d;]*\$y|\?[\d;]*u|[\d;]+t|<\d+;\d+;\d+[Mm]|\d+;\d+;\d+M)|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1bP[^\x1b]*\x1b\\/g;

export function is_terminal_report(data: string): boolean {
  return data !== "" && data.replace(REPORTS, "") === "";
}

export interface PromptTrack {
  // Characters typed or pasted since the last Enter.
  typed: number;
}

// One key before Enter picks a choice ("2", "y"): a prompt has more.
const PROMPT_MIN = 2;

// Escape sequences (keys such as arrows, paste brackets), single control
// characters, or runs of text.
const TOKENS = /\x1b(?:\[[\d;?<>=]*[ -/]*[@-~]|O.|\][^\x07\x1b]*(?:\x07|\x1b\\)|[\s\S])?|[\x00-\x1f\x7f]|[^\x00-\x1f\x7f\x1b]+/g;

// Follows the keys of one input: true when it sends a prompt.
export function sends_prompt(track: PromptTrack, data: string): boolean {
  let sent = false;
  for (const [t] of data.matchAll(TOKENS)) {
    if (t === "\r") {
      if (track.typed >= PROMPT_MIN) sent = true;
      track.typed = 0;
    } else if (t === "\x03" || t === "\x15") {
      // Ctrl+C and Ctrl+U drop what was typed.
      track.typed = 0;
    } else if (!t.startsWith("\x1b") && t.charCodeAt(0) >= 0x20 && t !== "\x7f") {
      track.typed += t.trim().length;
    }
  }
  return sent;
}
