import { describe, expect, it } from "vitest";
import { find_file_links, is_openable_url, resolve_link_posix, resolve_link_windows } from "./links";

describe("find_file_links", () => {
  it.each([
    ["error in docs/guide.md:10:5 here", [{ path: "docs/guide.md", line: 10, col: 5 }]],
    ["see /home/me/a.ts:3", [{ path: "/home/me/a.ts", line: 3, col: undefined }]],
    ["./src/x.rs", [{ path: "./src/x.rs", line: undefined, col: undefined }]],
    ["version 1.2.3 released", []],
    ["open README.md please", []],
    ["README.md:12 has it", [{ path: "README.md", line: 12, col: undefined }]],
    ["visit https://example.com/docs/page.html now", []],
    ["C:\\Work\\a.txt:2:1", [{ path: "C:\\Work\\a.txt", line: 2, col: 1 }]],
  ])("%j", (line, expected) => {
    expect(find_file_links(line).map(({ path, line, col }) => ({ path, line, col }))).toEqual(expected);
  });
});

describe("resolving links", () => {
  it.each([
    ["docs/guide.md", "C:\\proj\\", "C:\\proj\\docs\\guide.md"],
    [".\\a.txt", "C:\\proj", "C:\\proj\\a.txt"],
    ["C:/x/y.txt", "C:\\proj", "C:\\x\\y.txt"],
    ["/c/x/y.txt", "C:\\proj", "C:\\x\\y.txt"],
  ])("windows %s in %s", (path, cwd, expected) => {
    expect(resolve_link_windows(path, cwd)).toBe(expected);
  });

  it.each([
    ["docs/guide.md", "/home/me/proj/", "/home/me/proj/docs/guide.md"],
    ["./a.txt", "/p", "/p/a.txt"],
    ["/etc/hosts.txt", "/p", "/etc/hosts.txt"],
  ])("posix %s in %s", (path, cwd, expected) => {
    expect(resolve_link_posix(path, cwd)).toBe(expected);
  });

  it("opens only http and https", () => {
    expect(is_openable_url("HTTPS://x.org")).toBe(true);
    expect(is_openable_url("http://x.org")).toBe(true);
    for (const u of ["file:///etc/passwd", "javascript:alert(1)", "ftp://x", "vscode://x"]) expect(is_openable_url(u)).toBe(false);
  });
});
