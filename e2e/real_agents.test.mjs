// The real agent programs (Claude Code, Codex, Gemini CLI, Qwen Code, and
// OpenCode and Pi for their status; pinned in e2e/agents and installed into
// the build folder by scripts/setup_agents.sh) in the real window, each
// answering the scripted model server of e2e/model_server.mjs offline, typed
// to with real X input: their status, activity line, notifications and the
// conversation each pane comes back to after a restart. The desktop around
// the program (notification server, another window) is
// e2e/desktop_services.py.
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { assertEqual, centreOf, finish, launch, programPids, statusTicks, waitFor, windowOf } from "./lib.mjs";
import { agentNames, agentsDir, agentsInstalled } from "./agents/rig.mjs";
import { agentDriver, agentsHome, checksKeepingHome, desktopServices, endLeftovers, leftovers, screensSettle, watchStates, xdotool } from "./agents/driver.mjs";
import { QUICK_ANSWER, SLOW_PARTS, SLOW_WORDS } from "./model_server.mjs";

if (!agentsInstalled()) {
  console.log(`skipped: the agent programs are not installed in ${agentsDir} (scripts/setup_agents.sh puts them there)`);
  process.exit(0);
}

// What each program shows: ready for a prompt, its approval dialog's
// question, and the start-up question Claude Code asks once.
const AGENTS = {
  claude: { ready: (rows) => rows.some((r) => /\? for shortcuts|manual mode on/.test(r)), question: "Do you want to proceed?" },
  codex: { ready: (rows) => rows.some((r) => r.includes("Ask Codex to do anything")), question: "Would you like to run the following command?" },
  gemini: { ready: (rows) => rows.some((r) => r.includes("Type your message")), question: "Allow execution of [Shell]?" },
  qwen: { ready: (rows) => rows.some((r) => r.includes("Type your message")), question: "Allow execution of: 'touch'?" },
  opencode: { ready: (rows) => rows.some((r) => r.includes("Ask anything")), question: "Permission required · Shell command · $ touch proof_opencode.txt" },
  pi: { ready: (rows) => rows.some((r) => /pi v\d/.test(r)) && rows.filter((r) => /^─{20}/.test(r)).length >= 2 },
};
// The programs whose conversation Corvane resumes; Gemini CLI and Qwen Code
// start a new one.
const RESUMES = { claude: true, codex: true, gemini: false, qwen: false };
const CLAUDE_MENU = "Make auto mode your default permission mode?";
// Chrome that is never the activity: footers and key hints, tips, the
// folder, the model, a label of mode and model, a spinner's joke, the words
// waiting unsent in an input box.
const UNSENT = "unsent words here";
const CHROME = /for \d+s · done|Worked for|for shortcuts|esc (to )?(interrupt|cancel)|manual mode|auto mode|Tips?:|no sandbox|\/effort|\/model|Type your message|Ask Codex|Ask anything|GPT-6|qwen3-coder|Scripted Model|scripted-model|\d%\/|workspace \(|Shift\+Tab|tab to queue|ctrl\+|unsent words|OpenCode \d|pi v\d|\/rig|\/project\b/i;

const { home, project, server, env } = await agentsHome();

const services = await desktopServices();
const notes = services.notes;
const focusWindow = (name) => xdotool("windowfocus", "--sync", xdotool("search", "--onlyvisible", "--limit", "1", "--name", name));

// A row of the slow answer on screen (its tag may wrap to the next row).
const partShown = (row, n) => new RegExp(`${SLOW_WORDS}, part ${n}\\b`).test(row);
// The programs whose streamed answer ends out of sight.
const OUT_OF_SIGHT = ["claude", "qwen"];

// The prompts sent to each pane, across restarts.
const sent = {};

// The shared driver; a prompt sent is recorded, and Claude Code's
// first-start question, which may come late, answered first.
function driver(page) {
  const d = agentDriver(page, { home, server });
  const send = async (id, text) => {
    (sent[id] ??= []).push(text);
    if (claudeMenu(await d.screen(id))) await answerClaudeMenu(id);
    await d.send(id, text);
  };
  return { ...d, send };
}


// Claude Code's first-start question, declined (manual mode kept); it
// may take the keys only a moment after it shows, so asked again until
// the input box is back.
const claudeMenu = (rows) => rows.some((r) => r.includes(CLAUDE_MENU));
async function answerClaudeMenu(id) {
  for (let tries = 0; ; tries++) {
    const rows = await d.screenShows(id, (rows) => claudeMenu(rows) || AGENTS.claude.ready(rows), "Claude Code's first screen");
    if (!claudeMenu(rows)) return;
    if (tries === 5) throw new Error(`Claude Code's first-start question stays: ${JSON.stringify(rows.filter(Boolean))}`);
    // Declined with Escape: a lost arrow key would make Enter pick auto mode.
    await d.key(id, "Escape");
    await d.screenShows(id, (rows) => AGENTS.claude.ready(rows) && !claudeMenu(rows), "Claude Code's question answered", 5000).catch(() => undefined);
  }
}

const ids = {};
// Second panes of one program in the project, and the program of each.
const seconds = {};
const PROGRAM = { second: "claude", codex2: "codex" };
// A failed check keeps the home, with the model server's log of requests.
const { check, failed } = checksKeepingHome();

let app = await launch({ home, env });
let d = driver(app.page);
const page = app.page;
try {
  await d.until((s) => s.ready && s.focusedPaneId && s.panes[s.focusedPaneId].ptyId, "a running shell pane");
  const newPane = (agentId, where, target) => d.newPane(agentId, project, where, target);

  await check("the four programs start without a false done or a notification", async () => {
    ids.claude = await newPane("claude", "tab");
    ids.codex = await newPane("codex", "right", ids.claude);
    ids.gemini = await newPane("gemini", "down", ids.claude);
    ids.qwen = await newPane("qwen", "down", ids.codex);
    const all = Object.values(ids);
    const states = watchStates(d, all);
    // Claude Code asks once, at its first start, about its permission mode,
    // sometimes only after its input box showed: answered whenever it shows.
    for (let settled = false; !settled; ) {
      for (const [name, pane] of Object.entries(ids)) {
        if (name === "claude") await answerClaudeMenu(pane);
        else await d.screenShows(pane, AGENTS[name].ready, `${agentNames[name]} ready for a prompt`);
      }
      // The start-up settled: every program's screen still for a while.
      await screensSettle(d, all, "the start-up screens to settle");
      settled = !claudeMenu(await d.screen(ids.claude));
    }
    const seen = await states.stop();
    const s = await d.snapshot();
    // Claude Code's first-start question is a question: "needs you" while
    // it shows, when a tick sees it before it is answered, then "done" for a
    // moment (in sight: no chime, no notification). Any other "done" is
    // start-up taken for work.
    const falseDone = (name, history) =>
      history.some((x, i) => x.state === "done" && !(name === "claude" && history[i - 1]?.state === "needs_you"));
    // Start-up work (Qwen Code initialises for seconds) is never working.
    const wrong = Object.entries(ids).filter(([name, id]) => falseDone(name, seen[id]) || seen[id].some((x) => x.state === "working") || s.panes[id].used);
    assertEqual(
      wrong.map(([name, id]) => `${name}: ${seen[id].map((x) => (x.activity ? `${x.state} (${x.activity})` : x.state)).join(" → ")}${s.panes[id].used ? " (used)" : ""}`),
      [],
      "panes whose start-up was taken for work or a finish",
    );
    assertEqual(notes(), [], "notifications from start-up");
  });

  await check("a quick answer: work done, no notification in sight, and the pane is used", async () => {
    const states = watchStates(d, Object.values(ids));
    for (const [name, id] of Object.entries(ids)) {
      await d.send(id, `hello, a quick one for ${name}`);
      await d.screenShows(id, (rows) => rows.some((r) => r.includes(QUICK_ANSWER)), `${agentNames[name]}'s answer`);
    }
    // Used within a few status ticks of the prompt.
    const s = await d.until((s) => Object.values(ids).every((id) => s.panes[id].state !== "working" && s.panes[id].used), "the answers over, every pane used", 10000)
      .catch(() => d.snapshot());
    const seen = await states.stop();
    assertEqual(
      Object.entries(ids).filter(([, id]) => !s.panes[id].used).map(([n]) => n),
      [],
      "panes sent a prompt but not used",
    );
    // However quick, each answer was work, and done (in sight: idle soon after).
    assertEqual(
      Object.entries(ids)
        .filter(([, id]) => !seen[id].some((x, i) => x.state === "done" && seen[id][i - 1]?.state === "working"))
        .map(([name, id]) => `${name}: ${seen[id].map((x) => (x.activity ? `${x.state} (${x.activity})` : x.state)).join(" → ")}`),
      [],
      "quick answers not seen as work done",
    );
    assertEqual(notes().filter((n) => n.endsWith("finished")), [], "notifications for answers in sight");
  });

  await check("an approval: needs you, and the activity is the dialog's question", async () => {
    const wrong = [];
    const late = [];
    for (const [name, id] of Object.entries(ids)) {
      await d.send(id, `please TOUCH proof_${name}.txt now`);
      await d.screenShows(id, (rows) => rows.some((r) => r.includes(AGENTS[name].question)), `${agentNames[name]}'s approval dialog`);
      const shown = Date.now();
      const s = await d.until((s) => s.panes[id].state === "needs_you", `${agentNames[name]} needs you`, 15000).catch(() => null);
      if (!s) wrong.push(`${name}: not needs you at its dialog`);
      else {
        if (Date.now() - shown > 1000) late.push(`${name} ${Date.now() - shown} ms`);
        const asked = await d.until((s) => s.panes[id].activity === AGENTS[name].question, "the question", 5000).catch(() => null);
        if (!asked) wrong.push(`${name}: activity "${(await d.snapshot()).panes[id].activity}", not "${AGENTS[name].question}"`);
      }
      await d.key(id, "Return");
      await d.screenShows(id, (rows) => rows.some((r) => /Done\./.test(r)), `${agentNames[name]} done after the approval`);
      if (!existsSync(join(project, `proof_${name}.txt`))) wrong.push(`${name}: the approved command did not run`);
    }
    // A loaded machine may paint late: said, not failed.
    if (late.length) console.log(`  needs you later than 1 s after the dialog: ${late.join(", ")}`);
    assertEqual(wrong, [], "the approvals");
  });

  await check("a streamed answer: working, the activity the program's progress, then done; notified only out of sight", async () => {
    const wrong = [];
    for (const [name, id] of Object.entries(ids)) {
      const states = watchStates(d, [id]);
      const activities = new Set();
      // The activity while the answer streams: its text, or the steady
      // word the program showed before the answer began.
      const beforeText = new Set();
      const whileText = new Set();
      await d.send(id, `SLOW please work a while, ${name}`);
      const working = await d.until((s) => s.panes[id].state === "working", `${agentNames[name]} working`, 20000).catch(() => null);
      if (!working) wrong.push(`${name}: never working`);
      // Words typed while it works stay unsent; typing never ends the work
      // (Claude Code drops its working sign meanwhile).
      await d.type(id, UNSENT);
      let out = false;
      let early = "";
      await waitFor(async () => {
        const s = await d.snapshot();
        const p = s.panes[id];
        const rows = await d.screen(id);
        if (p.state === "working") {
          activities.add(p.activity ?? "");
          const streaming = rows.some((r) => partShown(r, "\\d+"));
          (streaming ? whileText : beforeText).add(p.activity ?? "");
        } else if (!early && rows.some((r) => partShown(r, 2)) && !rows.some((r) => partShown(r, SLOW_PARTS))) early = `${p.state} at ${rows.filter((r) => partShown(r, "\\d+")).at(-1)?.trim()}`;
        // Claude Code and Qwen Code finish out of sight: the window behind another.
        if (OUT_OF_SIGHT.includes(name) && !out && rows.some((r) => partShown(r, 3))) {
          focusWindow("^focus-thief$");
          out = true;
        }
        return p.state !== "working" && rows.some((r) => partShown(r, SLOW_PARTS));
      }, `${agentNames[name]}'s streamed answer`, 60000, 100).catch(async () => {
        const p = (await d.snapshot()).panes[id];
        wrong.push(`${name}: still ${p.state} ("${p.activity}") a minute after the answer began; the screen ${JSON.stringify((await d.screen(id)).filter(Boolean).slice(-6))}`);
      });
      // Done, then idle once seen a while.
      await new Promise((r) => setTimeout(r, 500));
      const seen = (await states.stop())[id].map((x) => x.state);
      const after = seen.slice(seen.lastIndexOf("working") + 1);
      if (working && after[0] !== "done") wrong.push(`${name}: ${seen.join(" → ")}, never done after working`);
      if (early) wrong.push(`${name}: ${early}, before the answer's end`);
      // The previous turn's last words may stand for a status tick after the
      // new answer's first rows show.
      const jokes = [...whileText].filter((a) => !a.includes(SLOW_WORDS) && !a.includes(QUICK_ANSWER) && !beforeText.has(a));
      if (jokes.length) wrong.push(`${name}: activity while the answer streamed ${JSON.stringify(jokes)}, neither its text nor the steady status`);
      const chrome = [...activities].filter((a) => !a || CHROME.test(a));
      if (chrome.length) wrong.push(`${name}: activity while working ${JSON.stringify([...activities])}`);
      const s = await d.snapshot();
      if (CHROME.test(s.panes[id].activity ?? "")) wrong.push(`${name}: activity after the answer "${s.panes[id].activity}"`);
      if (out) {
        const noted = await waitFor(() => notes().includes(`${agentNames[name]} finished`), "the notification", 20000).then(() => true, () => false);
        if (!noted) wrong.push(`${name}: no notification "${agentNames[name]} finished" out of sight`);
        focusWindow("^Corvane");
      }
      // The unsent words rubbed out.
      await d.key(id, "End");
      execFileSync("xdotool", ["key", "--delay", "30", "--repeat", String(UNSENT.length + 3), "BackSpace"]);
      await d.screenShows(id, (rows) => !rows.some((r) => r.includes(UNSENT)), `${agentNames[name]}'s input box empty`, 20000);
    }
    const doneNotes = notes().filter((n) => n.endsWith("finished"));
    const outNotes = OUT_OF_SIGHT.map((n) => `${agentNames[n]} finished`);
    if (doneNotes.some((n) => !outNotes.includes(n))) wrong.push(`notifications in sight: ${JSON.stringify(doneNotes)}`);
    assertEqual(wrong, [], "the streamed answers");
  });

  await check("Codex's usage limit, which Corvane waits out: \"Usage limit · resets …\", working, never done or idle", async () => {
    const states = watchStates(d, [ids.codex]);
    await d.send(ids.codex, "LIMIT check the quota");
    await d.screenShows(ids.codex, (rows) => rows.join(" ").includes("hit your usage limit"), "Codex's usage-limit message");
    const limited = (s) => /^Usage limit · resets /.test(s.panes[ids.codex].activity ?? "") && s.panes[ids.codex].state === "working";
    await d.until(limited, "Codex's pane showing its usage limit, working", 20000);
    // A while longer: it stays so (the flash of done came a second after).
    await statusTicks(app.page, 8);
    const seen = (await states.stop())[ids.codex].map((x) => x.state);
    assertEqual(seen.slice(seen.indexOf("working")), ["working"], "Codex's states from its prompt on");
  });

  await check("second panes of Claude Code and Codex in the same folder are used", async () => {
    seconds.second = await newPane("claude", "tab");
    seconds.codex2 = await newPane("codex", "right", seconds.second);
    for (const [name, id] of Object.entries(seconds)) {
      const program = PROGRAM[name];
      if (program === "claude") await answerClaudeMenu(id);
      await d.screenShows(id, AGENTS[program].ready, `the second ${agentNames[program]} ready`);
      await d.send(id, `hello, a quick one for ${name}`);
      await d.screenShows(id, (rows) => rows.some((r) => r.includes(`${QUICK_ANSWER} [${name}]`)), `the second ${agentNames[program]}'s answer`);
    }
    await d.until((s) => Object.values(seconds).every((id) => s.panes[id].state !== "working" && s.panes[id].used), "the second panes used", 20000);
  });

  // OpenCode and Pi, side by side in a tab of their own: the programs the
  // status rules were not written for. Pi is typed into a shell pane: it
  // marks its own messages as prompts, which are no shell's.
  const more = {};
  await check("OpenCode and Pi (typed in a shell): a permission dialog needs you with its question; typing during a slow answer keeps the work", async () => {
    more.opencode = await newPane("opencode", "tab");
    more.pi = await newPane(undefined, "right", more.opencode);
    await d.until((s) => s.panes[more.pi]?.ptyId, "the shell pane running");
    await d.type(more.pi, "pi");
    await d.key(more.pi, "Return");
    for (const [name, id] of Object.entries(more)) await d.screenShows(id, AGENTS[name].ready, `${agentNames[name]} ready for a prompt`);
    await d.until((s) => s.panes[more.pi].agentId === "pi", "the shell pane's agent known as Pi");
    const wrong = [];
    await d.send(more.opencode, "please TOUCH proof_opencode.txt now");
    await d.screenShows(more.opencode, (rows) => rows.some((r) => r.includes("Permission required")), "OpenCode's permission dialog");
    const asked = await d.until((s) => s.panes[more.opencode].state === "needs_you" && s.panes[more.opencode].activity === AGENTS.opencode.question, "OpenCode needs you with its question", 10000).catch(() => null);
    if (!asked) wrong.push(`opencode: ${JSON.stringify((await d.snapshot()).panes[more.opencode])} at its dialog`);
    await d.key(more.opencode, "Return");
    await d.screenShows(more.opencode, (rows) => rows.some((r) => /Done\./.test(r)), "OpenCode done after the approval");
    if (!existsSync(join(project, "proof_opencode.txt"))) wrong.push("opencode: the approved command did not run");

    // Both slow answers at once, words typed into each meanwhile.
    const states = watchStates(d, Object.values(more));
    const activities = Object.fromEntries(Object.keys(more).map((n) => [n, new Set()]));
    for (const [name, id] of Object.entries(more)) await d.send(id, `SLOW please work a while, ${name}`);
    for (const id of Object.values(more)) await d.type(id, UNSENT);
    await waitFor(async () => {
      const s = await d.snapshot();
      let over = true;
      for (const [name, id] of Object.entries(more)) {
        const p = s.panes[id];
        const rows = await d.screen(id);
        // A pane new to work has no activity until its first screen is read.
        if (p.state === "working" && (p.activity || activities[name].size)) activities[name].add(p.activity ?? "");
        const ended = rows.some((r) => partShown(r, SLOW_PARTS));
        if (p.state !== "working" && rows.some((r) => partShown(r, 2)) && !ended) wrong.push(`${name}: ${p.state} before the answer's end`);
        over &&= ended && p.state !== "working";
      }
      return over;
    }, "OpenCode's and Pi's slow answers", 60000, 100).catch((e) => wrong.push(e.message));
    const seen = await states.stop();
    if ((await d.snapshot()).panes[more.pi].agentId !== "pi") wrong.push("pi: the shell pane lost its agent");
    for (const [name, id] of Object.entries(more)) {
      const history = seen[id].map((x) => x.state);
      if (!history.includes("working") || history[history.lastIndexOf("working") + 1] !== "done") wrong.push(`${name}: ${history.join(" → ")}`);
      const chrome = [...activities[name]].filter((a) => !a || CHROME.test(a));
      if (chrome.length) wrong.push(`${name}: activity while working ${JSON.stringify([...activities[name]])}`);
      await d.key(id, "End");
      execFileSync("xdotool", ["key", "--delay", "30", "--repeat", String(UNSENT.length + 3), "BackSpace"]);
      await d.screenShows(id, (rows) => !rows.some((r) => r.includes(UNSENT)), `${agentNames[name]}'s input box empty`, 20000);
    }
    assertEqual(wrong, [], "OpenCode and Pi");
  });

  await check("OpenCode and Pi waiting out a rate limit: working, with the wait where the program shows it, never done or idle", async () => {
    const states = watchStates(d, Object.values(more));
    for (const id of Object.values(more)) await d.send(id, "LIMIT now");
    const shown = { opencode: /^Rate limit · retrying in \d/, pi: /^LIMIT now$/ };
    const waiting = (s) => Object.entries(more).every(([name, id]) => s.panes[id].state === "working" && shown[name].test(s.panes[id].activity ?? ""));
    await d.until(waiting, "both waiting out the limit", 30000);
    // A while longer: they stay so.
    await statusTicks(app.page, 8);
    const seen = await states.stop();
    assertEqual(
      Object.entries(more).map(([name, id]) => `${name}: ${seen[id].map((x) => x.state).filter((x, i, all) => all.indexOf("working") <= i).join(" → ")}`),
      ["opencode: working", "pi: working"],
      "states from the prompt on",
    );
  });
} finally {
  // Quit as a user does: the window's close button.
  try {
    const win = windowOf(home);
    const at = await centreOf(page, ".caption.close");
    xdotool("windowfocus", "--sync", win);
    xdotool("mousemove", "--window", win, String(at.x), String(at.y));
    xdotool("click", "1");
    await waitFor(() => programPids(home.home).length === 0, "the program to end", 60000, 200);
  } catch (e) {
    console.log(`  the close button did not quit: ${e.message}`);
  }
  await app.close();
}
// The program's end; when it hangs, what it still waits for is printed and
// it is stopped, so that the restart is checked all the same.
const ended = await waitFor(() => programPids(home.home).length === 0, "the program to end", 60000).then(() => true, () => false);
if (!ended) {
  const tree = execFileSync("ps", ["-e", "-o", "pid,ppid,stat,args"], { encoding: "utf8" })
    .split("\n")
    .filter((l) => programPids(home.home).some((pid) => l.includes(`${pid} `)) || leftovers(home).some((pid) => l.trim().startsWith(`${pid} `)));
  await check("the program ends when closed", async () => {
    throw new Error(`still running a minute after:\n${tree.map((l) => `     ${l.slice(0, 200)}`).join("\n")}`);
  });
  for (const pid of programPids(home.home)) process.kill(pid, "SIGKILL");
  await waitFor(() => programPids(home.home).length === 0, "the program to be stopped", 20000);
}

// ---------------------------------------------------------------- after a restart

app = await launch({ home, env });
d = driver(app.page);
try {
  await check("after a restart each pane comes back to its own conversation (a new one for the programs that cannot resume one), never another's", async () => {
    const panes = { ...ids, ...seconds };
    await d.until((s) => s.ready && Object.values(panes).every((id) => s.panes[id]), "the restored layout", 60000);
    // A tab's panes start when it is first shown.
    for (const id of Object.values(panes)) {
      await d.focus(id);
      await d.until((s) => s.panes[id].ptyId, `pane ${id} running`, 60000);
    }
    const wrong = [];
    for (const [name, id] of Object.entries(panes)) {
      const program = PROGRAM[name] ?? name;
      const mustResume = RESUMES[program];
      // Its prompts, and the answers that name it.
      const own = [...(sent[id] ?? []), `[${name}]`];
      const others = Object.entries(panes).filter(([, other]) => other !== id).flatMap(([n, other]) => [...(sent[other] ?? []), `[${n}]`]);
      await d.screenShows(id, (rows) => AGENTS[program].ready(rows) || own.some((t) => rows.some((r) => r.includes(t))), `${name} back`);
      // A resumed program may show only the latest turns: any of its prompts will do.
      // A program that cannot resume is looked at once.
      let rows = [];
      const ownShown = async () => {
        rows = await d.scrollback(id);
        return own.some((t) => rows.some((r) => r.includes(t)));
      };
      const back = mustResume
        ? await waitFor(ownShown, `${name}'s own prompt in its scrollback`, 30000, 200).then(() => true, () => false)
        : await ownShown();
      // Whole words: "… for codex" is not shown by "… for codex2".
      const shows = (t) => rows.some((r) => new RegExp(`${t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(?!\\w)`).test(r));
      const foreign = others.filter(shows);
      if (foreign.length) wrong.push(`${name} shows another pane's conversation: ${foreign.join(", ")}`);
      if (!back && mustResume) wrong.push(`${name} did not resume its conversation: ${JSON.stringify(rows.filter(Boolean).slice(-12))}`);
      if (!back && !mustResume) console.log(`  ${name}: a new conversation`);
    }
    assertEqual(wrong, [], "panes after the restart");
  });
} finally {
  await app.close();
  await server.close();
  services.kill();
  await waitFor(() => programPids(home.home).length === 0, "the program to end", 20000).catch(() => undefined);
  endLeftovers(home);
  // Codex's copy of itself is no evidence: only the logs and files are kept.
  if (failed()) rmSync(join(home.home, ".codex/packages"), { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  if (failed()) console.log(`the model server's requests: ${join(home.home, "model-requests.log")}`);
  else home.remove();
}
finish();
