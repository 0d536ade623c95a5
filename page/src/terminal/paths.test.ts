import { describe, expect, it } from "vitest";
import { path_kind, quote_path_linux, quote_path_windows } from "./paths";

describe("quote_path_windows", () => {
  it.each([
    ["gitbash", "C:\\Program Files\\x", "'/c/Program Files/x'"],
    ["wsl", "C:\\Program Files\\x", "'/mnt/c/Program Files/x'"],
    ["powershell", "C:\\Program Files\\x", "'C:\\Program Files\\x'"],
    ["agent", "C:\\Program Files\\x", '"C:\\Program Files\\x"'],
    ["cmd", "C:\\Program Files\\x", '"C:\\Program Files\\x"'],
    ["gitbash", "C:\\src", "/c/src"],
    ["wsl", "C:\\src", "/mnt/c/src"],
    ["pwsh", "C:\\src", "C:\\src"],
    ["cmd", "C:\\src", "C:\\src"],
    ["pwsh", "C:\\it's\\f.txt", "'C:\\it''s\\f.txt'"],
    ["gitbash", "C:\\it's", "'/c/it'\\''s'"],
  ] as const)("%s %s", (kind, path, expected) => {
    expect(quote_path_windows(kind, path)).toBe(expected);
  });
});

describe("quote_path_linux", () => {
  it.each([
    ["posix", "/home/me/src/a.ts", "/home/me/src/a.ts"],
    ["posix", "/home/me/My Files/x", "'/home/me/My Files/x'"],
    ["posix", "/tmp/it's", "'/tmp/it'\\''s'"],
    ["posix", "/tmp/$(rm -rf ~)", "'/tmp/$(rm -rf ~)'"],
    ["posix", "/tmp/`id`;x", "'/tmp/`id`;x'"],
    ["posix", "/tmp/*.log", "'/tmp/*.log'"],
    ["posix", "/tmp/a\nb", "'/tmp/a\nb'"],
    ["fish", "/tmp/it's \\x", "'/tmp/it\\'s \\\\x'"],
    ["agent", "/home/me/My Files/x", '"/home/me/My Files/x"'],
    ["agent", "/home/me/x.txt", "/home/me/x.txt"],
    ["pwsh", "/tmp/it's", "'/tmp/it''s'"],
  ] as const)("%s %j", (kind, path, expected) => {
    expect(quote_path_linux(kind, path)).toBe(expected);
  });

  it("picks the kind from the shell and the agent", () => {
    expect(path_kind("bash", false)).toBe("posix");
    expect(path_kind("fish", false)).toBe("fish");
    expect(path_kind("bash", true)).toBe("agent");
    expect(path_kind(undefined, false)).toBe("posix");
  });
});
