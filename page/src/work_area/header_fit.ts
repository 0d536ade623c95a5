// What a pane's header shows in the room beside its icon, status dot and
// buttons. It gives way in order: the task and the folder first (each
// shortened, down to a readable width, then left out), then the status word
// (whole or not at all), then the name, shortened last. Nothing is cut while
// there is room for it.

// A group shortened below this shows too little to read: it is left out.
export const GROUP_LEAST_PX = 48;

// Natural widths, each with the space before it; 0 for a part not there.
export interface HeaderParts {
  name: number;
  word: number;
  about: number;
  where: number;
}

// Widths given; 0 leaves a part out.
export type HeaderFit = HeaderParts;

// Shares `room` between groups wanting `wants`, each up to its want,
// evenly; a group whose share would be under the least width and under its
// want is left out, and its share goes to the others.
function share(room: number, wants: number[]): number[] {
  const given = wants.map(() => 0);
  let live = wants.map((w, i) => (w > 0 ? i : -1)).filter((i) => i >= 0);
  for (;;) {
    let left = room;
    const order = [...live].sort((a, b) => wants[a] - wants[b]);
    order.forEach((i, k) => {
      given[i] = Math.min(wants[i], Math.max(0, left / (order.length - k)));
      left -= given[i];
    });
    const short = live.filter((i) => given[i] < wants[i] && given[i] < GROUP_LEAST_PX);
    if (short.length === 0) return given;
    // The one with the least share goes first, the later one of equals.
    const out = short.reduce((a, b) => (given[b] <= given[a] ? b : a));
    given[out] = 0;
    live = live.filter((i) => i !== out);
  }
}

export function fit_header(room: number, parts: HeaderParts): HeaderFit {
  const name = Math.min(parts.name, Math.max(0, room));
  let left = room - name;
  const word = parts.word > 0 && left >= parts.word ? parts.word : 0;
  // Without room for the word, none for what gives way before it.
  if (word < parts.word) return { name, word, about: 0, where: 0 };
  left -= word;
  const [about, where] = share(left, [parts.about, parts.where]);
  return { name, word, about, where };
}
