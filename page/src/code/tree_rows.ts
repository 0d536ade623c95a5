// The folder tree as the rows it draws, top to bottom, so that only the rows
// in sight are put in the document however many folders are open.
export interface Entry {
  name: string;
  path: string;
  dir: boolean;
}

export type TreeRow =
  | { kind: "dir"; path: string; name: string; depth: number; open: boolean; marked: boolean }
  | { kind: "file"; path: string; name: string; depth: number; mark: string | undefined }
  // An open folder not listed yet.
  | { kind: "loading"; path: string; depth: number }
  // An open folder that could not be listed: why.
  | { kind: "failed"; path: string; depth: number; text: string };

// Every folder above a marked path ("" left out): such a folder is drawn marked.
export function marked_folders(marks: ReadonlyMap<string, string>): Set<string> {
  const out = new Set<string>();
  for (const path of marks.keys()) {
    for (let i = path.lastIndexOf("/"); i > 0; i = path.lastIndexOf("/", i - 1)) {
      const folder = path.slice(0, i);
      if (out.has(folder)) break;
      out.add(folder);
    }
  }
  return out;
}

// Each listed folder's entries in order, an open folder's rows right after
// it; the root's rows at depth 0.
export function tree_rows(
  tree: ReadonlyMap<string, readonly Entry[]>,
  expanded: ReadonlySet<string>,
  marks: ReadonlyMap<string, string>,
  folders: ReadonlySet<string>,
  failed: ReadonlyMap<string, string> = new Map(),
): TreeRow[] {
  const rows: TreeRow[] = [];
  // No recursion: a deep tree cannot exhaust the stack.
  const stack: { entries: readonly Entry[] | undefined; path: string; next: number; depth: number }[] = [
    { entries: tree.get(""), path: "", next: 0, depth: 0 },
  ];
  while (stack.length > 0) {
    const top = stack[stack.length - 1];
    if (!top.entries) {
      const text = failed.get(top.path);
      rows.push(text === undefined ? { kind: "loading", path: top.path, depth: top.depth } : { kind: "failed", path: top.path, depth: top.depth, text });
      stack.pop();
      continue;
    }
    if (top.next >= top.entries.length) {
      stack.pop();
      continue;
    }
    const e = top.entries[top.next++];
    if (!e.dir) {
      rows.push({ kind: "file", path: e.path, name: e.name, depth: top.depth, mark: marks.get(e.path) });
      continue;
    }
    const open = expanded.has(e.path);
    rows.push({ kind: "dir", path: e.path, name: e.name, depth: top.depth, open, marked: folders.has(e.path) });
    if (open) stack.push({ entries: tree.get(e.path), path: e.path, next: 0, depth: top.depth + 1 });
  }
  return rows;
}
