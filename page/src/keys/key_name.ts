// Names a key press the way the shortcut table writes it: modifiers in the
// order Ctrl, Alt, Shift, then the key, joined with "+".

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Physical keys named by position, whatever the layout or Shift produce.
const BY_CODE: Record<string, string> = {
  Space: "Space",
  Equal: "=",
  Minus: "-",
  Comma: ",",
  NumpadAdd: "+",
  NumpadSubtract: "-",
};

// The key named from its physical position when the engine gives no
// character (WebKitGTK reports Shift+Tab as "Unidentified").
function from_code(code: string): string | undefined {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const pad = /^Numpad([0-9])$/.exec(code);
  if (pad) return pad[1];
  if (code === "" || code === "Unidentified") return undefined;
  if (code === "NumpadEnter") return "Enter";
  return code;
}

export function key_name(event: KeyLike): string {
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  let key = BY_CODE[event.code];
  if (key === undefined) {
    const digit = /^Digit([0-9])$/.exec(event.code);
    if (digit) key = digit[1];
    else if (event.key === " ") key = "Space";
    else if (event.key === "Unidentified" || event.key === "")
      key = from_code(event.code) ?? event.key;
    else if ([...event.key].length === 1) key = event.key.toUpperCase();
    else key = event.key;
  }
  parts.push(key);
  return parts.join("+");
}

const CAPS: Record<string, string> = {
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Enter: "↵",
  PageUp: "PgUp",
  PageDown: "PgDn",
};

// The caps drawn for a key name.
export function key_caps(keys: string): string[] {
  return keys.split("+").map((k) => CAPS[k] ?? k);
}
