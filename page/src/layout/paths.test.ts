import { describe, expect, it } from "vitest";
import { file_name, tilde } from "./paths";

describe("tilde", () => {
  it.each([
    ["/home/u", "/home/u", "~"],
    ["/home/u/src/app", "/home/u", "~/src/app"],
    ["/home/user2", "/home/u", "/home/user2"],
    ["/etc", "/home/u", "/etc"],
    ["C:\\Users\\me\\code", "C:\\Users\\me", "~\\code"],
    ["/home/u/x", "/home/u/", "~/x"],
  ])("%s under %s → %s", (path, home, expected) => expect(tilde(path, home)).toBe(expected));
});

describe("file_name", () => {
  it("takes the last path component", () => {
    expect(file_name("/usr/bin/zsh")).toBe("zsh");
    expect(file_name("C:\\Program Files\\Git\\bin\\bash.exe")).toBe("bash.exe");
  });
});
