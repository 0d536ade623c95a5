// Windows-form paths: a drive letter or a UNC prefix. They compare without
// regard to case; POSIX paths compare exactly.
export function is_windows_path(path: string): boolean {
  return /^[a-zA-Z]:/.test(path) || path.startsWith("\\\\");
}

// A folder as shown to the user: the home folder and what lies under it
// start with "~".
export function tilde(path: string, home: string): string {
  if (!home || home === "/") return path;
  const base = home.replace(/[\\/]+$/, "");
  if (path === base || path === base + "/" || path === base + "\\") return "~";
  if (path.startsWith(base + "/") || path.startsWith(base + "\\")) return "~" + path.slice(base.length);
  return path;
}

// The file name at the end of a program's path.
export function file_name(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
