// A program's question to the terminal (its device attributes, which Qwen
// Code asks at start and waits 200 ms for) is answered at once, also in a
// pane out of sight whose output waits its turn behind a flood: an answer
// that comes later reaches the program as keys typed into its input box.
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { assertEqual, finish, freshHome, launch, seedSettings, test, waitFor } from "./lib.mjs";

const home = freshHome();
seedSettings(home);
const answer = join(home.home, "answer.txt");
const ask = join(home.home, "ask.py");
// Once the user has gone to another tab: a flood, then the question, the
// answer waited for 200 ms with the terminal raw.
writeFileSync(
  ask,
  String.raw`import os, select, sys, time, tty
time.sleep(float(sys.argv[1]))
os.write(1, (b"x" * 100 + b"\r\n") * 4000)
fd = sys.stdin.fileno()
tty.setraw(fd)
os.write(1, b"\x1b[c")
end = time.monotonic() + 0.2
got = b""
while not got.endswith(b"c") and time.monotonic() < end:
    if select.select([fd], [], [], max(0, end - time.monotonic()))[0]:
        got += os.read(fd, 64)
open(sys.argv[2], "w").write("answered" if got.startswith(b"\x1b[?") else "late: %r" % got)
`,
);

const app = await launch({ home, env: { SHELL: "/bin/bash" } });
const { page } = app;
const state = () => page.execute(() => window.__corvane_e2e?.getState() ?? null);
try {
  await test("a question to the terminal from a pane out of sight, behind a flood, is answered in time", async () => {
    const first = (await waitFor(async () => {
      const s = await state();
      return s?.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId && s;
    }, "a running shell pane", 30000)).focusedPaneId;
    await page.execute((id, line) => window.__corvane_e2e_terminal.plugins.type_into_pane(id, line), first, `python3 ${ask} 2 ${answer}\r`);
    await page.keys(["Control", "Shift", "t"]);
    await waitFor(async () => {
      const s = await state();
      return s.focusedPaneId !== first && s.panes[s.focusedPaneId]?.ptyId;
    }, "a new tab in front");
    await waitFor(() => existsSync(answer) && readFileSync(answer, "utf8"), "the program's finding", 60000);
    assertEqual(readFileSync(answer, "utf8"), "answered", "the answer to the question");
  });
} finally {
  await app.close();
  home.remove();
}
finish();
