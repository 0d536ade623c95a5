// Quoting a dropped or pasted path for the program that reads it.

// Characters that make a path need quoting in the Windows shells.
const WINDOWS_SPECIAL = /[\s'"&()^%!$`;]/;
// Anything a POSIX shell could read as syntax (globs, expansions, redirects...).
const POSIX_SAFE = /^[A-Za-z0-9_./:@%+,=-]+$/;

export type PathKind = "gitbash" | "wsl" | "pwsh" | "powershell" | "cmd" | "posix" | "fish" | "agent";

function single_quote_posix(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

// The Windows rules: Git Bash and WSL get POSIX paths, PowerShell single
// quotes, everything else (cmd and agents) double quotes.
export function quote_path_windows(kind: PathKind, path: string): string {
  const needs = WINDOWS_SPECIAL.test(path);
  if (kind === "gitbash" || kind === "wsl") {
    let p = path.replace(/\\/g, "/");
    const drive = /^([A-Za-z]):\/?(.*)$/.exec(p);
    if (drive) p = `${kind === "wsl" ? "/mnt/" : "/"}${drive[1].toLowerCase()}/${drive[2]}`;
    return needs ? single_quote_posix(p) : p;
  }
  if (kind === "pwsh" || kind === "powershell") return needs ? `'${path.replace(/'/g, "''")}'` : path;
  return needs ? `"${path}"` : path;
}

// The Linux rules: POSIX shells single-quote anything that is not plainly a
// word; fish also escapes backslashes inside quotes; agents read the text
// themselves and get double quotes around paths with blanks or specials.
export function quote_path_linux(kind: PathKind, path: string): string {
  if (kind === "pwsh" || kind === "powershell") {
    return WINDOWS_SPECIAL.test(path) || !POSIX_SAFE.test(path) ? `'${path.replace(/'/g, "''")}'` : path;
  }
  if (kind === "agent" || kind === "cmd") return WINDOWS_SPECIAL.test(path) ? `"${path}"` : path;
  if (POSIX_SAFE.test(path)) return path;
  if (kind === "fish") return `'${path.replace(/\\/g, "\\\\").replace(/'/g, "\\'")}'`;
  return single_quote_posix(path);
}

// The quoting kind of a pane: agent panes are read by the agent, not the shell.
export function path_kind(shell_kind: string | undefined, has_agent: boolean): PathKind {
  if (has_agent) return "agent";
  switch (shell_kind) {
    case "gitbash":
    case "wsl":
    case "pwsh":
    case "powershell":
    case "cmd":
    case "fish":
      return shell_kind;
    case undefined:
      return "posix";
    default:
      return "posix";
  }
}
