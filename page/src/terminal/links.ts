// File and web links found in terminal output. Output is untrusted: web
// links open only for http(s), file links only through the editor command.

export interface FileLinkMatch {
  start: number; // index in the line
  text: string; // the whole matched text
  path: string;
  line?: number;
  col?: number;
}

const FILE_LINK =
  /((?:[A-Za-z]:[\\/]|\.{1,2}[\\/]|[\\/])?(?:[\w.\-@+]+[\\/])*[\w.\-@+]+\.[A-Za-z0-9]{1,10})(?::(\d+))?(?::(\d+))?/g;

export function find_file_links(line: string): FileLinkMatch[] {
  const text = line.replace(/\s+$/, "");
  const out: FileLinkMatch[] = [];
  // A path inside a web address is part of that address.
  const urls = [...text.matchAll(/\b[a-z][a-z0-9+.-]*:\/\/\S+/gi)].map((u) => [u.index ?? 0, (u.index ?? 0) + u[0].length]);
  for (const m of text.matchAll(FILE_LINK)) {
    const start = m.index ?? 0;
    const path = m[1];
    if (text.slice(Math.max(0, start - 3), start).endsWith("://")) continue;
    if (/^[\d.]+$/.test(path)) continue;
    const lineNo = m[2] !== undefined ? Number(m[2]) : undefined;
    if (!/[\\/]/.test(path) && lineNo === undefined) continue;
    if (urls.some(([a, b]) => start < b && start + m[0].length > a)) continue;
    out.push({ start, text: m[0], path, line: lineNo, col: m[3] !== undefined ? Number(m[3]) : undefined });
  }
  return out;
}

// The Windows resolution of a link against the pane's folder.
export function resolve_link_windows(path: string, cwd: string): string {
  let p = path.replace(/\//g, "\\");
  if (/^[A-Za-z]:\\/.test(p)) return p;
  const drive = /^\\([A-Za-z])\\(.*)$/.exec(p);
  if (drive) return `${drive[1].toUpperCase()}:\\${drive[2]}`;
  if (p.startsWith(".\\")) p = p.slice(2);
  return `${cwd.replace(/\\$/, "")}\\${p}`;
}

// The POSIX resolution: absolute paths stay, others join the pane's folder.
export function resolve_link_posix(path: string, cwd: string): string {
  if (path.startsWith("/")) return path;
  let p = path;
  if (p.startsWith("./")) p = p.slice(2);
  return `${cwd.replace(/\/+$/, "")}/${p}`;
}

// Web links open only for http and https.
export function is_openable_url(url: string): boolean {
  return /^https?:\/\//i.test(url);
}
