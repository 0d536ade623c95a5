// Starting agents from the window: custom agents from a space's start page
// and the New session launcher, the automatic checkpoint, a new git worktree
// as its own space, an install through a stand-in npm that becomes the
// agent's pane, the OpenRouter model picker and Ollama's states against
// loopback stand-ins, and one prompt from the composer to two agents.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assert, assertEqual, call, centreOf, finish, freshHome, launch, machinePath, makeChangedRepo, scratchDir, test, waitFor, writeSettings, xdoClickAt } from "./lib.mjs";

const home = freshHome();
const work = scratchDir("corvane-e2e-launch-");

// An agent that names itself in the title, asks for bracketed paste and
// records every byte it receives.
const agentScript = join(work, "recorder.sh");
writeFileSync(
  agentScript,
  // A title sent before the page has the pane's process id is not seen (and
  // the host sends a title only when it changes), so the one the journey
  // checks comes a moment later, as real agents keep changing theirs.
  `#!/bin/bash\nprintf '\\033]0;Starting the recorder\\007\\033[?2004h'\nprintf 'recorder %s ready\\r\\n' "$1"\nstty raw -echo\nsleep 1\nprintf '\\033]0;Recording prompts\\007'\nexec cat >"$2"\n`,
);
chmodSync(agentScript, 0o755);
const received = (n) => join(work, `received-${n}`);

// npm that "installs" codex into its global prefix, which is on PATH.
const stubs = join(work, "stubs");
const globalPrefix = join(work, "npm-global");
mkdirSync(stubs);
mkdirSync(join(globalPrefix, "bin"), { recursive: true });
writeFileSync(
  join(stubs, "npm"),
  `#!/bin/sh\ncase $1 in prefix) echo '${globalPrefix}'; exit 0 ;; esac\n` +
    `printf '#!/bin/sh\\ncase "$1" in --version) echo "codex-cli 9.9.9"; exit 0 ;; esac\\nprintf "codex stand-in running\\\\r\\\\n"\\nexec cat >/dev/null\\n' >'${globalPrefix}/bin/codex'\n` +
    `chmod +x '${globalPrefix}/bin/codex'\n`,
);
chmodSync(join(stubs, "npm"), 0o755);

// A repository with an uncommitted change, so a checkpoint has something to keep.
const repo = join(work, "repo");
makeChangedRepo(repo, "main");
const git = (...args) => execFileSync("git", ["-C", repo, ...args], { encoding: "utf8" });

// Loopback stand-ins for OpenRouter and Ollama.
const models = [
  { id: "openai/gpt-5", name: "OpenAI: GPT-5", context_length: 400000, pricing: { prompt: "0.00000125", completion: "0.00001" } },
  { id: "anthropic/claude-sonnet-4", name: "Anthropic: Claude Sonnet 4", context_length: 1000000, pricing: { prompt: "0.000003", completion: "0.000015" } },
  { id: "mistralai/codestral", name: "Mistral: Codestral", context_length: 256000, pricing: { prompt: "0", completion: "0" } },
  { id: "acme/clade-mini", name: "Acme: Clade Ultra Deluxe Edition", context_length: 8000, pricing: { prompt: "0.000000003", completion: "0.0000001" } },
];
const ollama = { running: false };
const server = createServer((req, res) => {
  const json = (code, body) => {
    res.writeHead(code, { "content-type": "application/json" });
    res.end(JSON.stringify(body));
  };
  if (req.url === "/api/v1/models") return json(200, { data: models });
  if (req.url === "/api/version" && ollama.running) return json(200, { version: "0.9.1" });
  if (req.url === "/api/tags" && ollama.running)
    return json(200, {
      models: [
        { name: "qwen3-coder:30b", size: 5300000000, details: { family: "qwen3", parameter_size: "30.5B", quantization_level: "Q4_K_M" } },
        { name: "tiny:1b", size: 800000000, details: { family: "llama" } },
      ],
    });
  json(404, { error: "not found" });
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

writeSettings(home, {
  autoCheckpoint: true,
  customAgents: [
    { id: "custom-one", name: "Recorder One", command: `${agentScript} one ${received("one")}` },
    { id: "custom-two", name: "Recorder Two", command: `${agentScript} two ${received("two")}` },
    // A command with a typo: no shell finds it.
    { id: "custom-typo", name: "Typo Agent", command: "no-such-agent-xyz --go" },
  ],
});
// Panes take PATH from the login shell: the stand-in npm goes first there, and
// a real npm that slipped through would find no registry.
const pathLine = `export PATH='${stubs}:${join(globalPrefix, "bin")}':"$PATH"\nexport npm_config_registry=http://127.0.0.1:9/\n`;
writeFileSync(join(home.home, ".profile"), `PATH=${machinePath}\n${pathLine}`);
writeFileSync(join(home.home, ".bashrc"), `PS1='$ '\n${pathLine}`);

// Amp on the program's own PATH only, as when it is started from a terminal
// the user set up otherwise: the panes' shells do not find it.
const ownOnly = join(work, "own-only");
mkdirSync(ownOnly);
writeFileSync(join(ownOnly, "amp"), "#!/bin/sh\nexec cat\n");
chmodSync(join(ownOnly, "amp"), 0o755);

const app = await launch({
  home,
  env: {
    SHELL: "/bin/bash",
    PATH: `${ownOnly}:${stubs}:${join(globalPrefix, "bin")}:${machinePath}`,
    CORVANE_TEST_OPENROUTER_API: `${base}/api/v1`,
    CORVANE_TEST_OLLAMA: base,
    npm_config_registry: "http://127.0.0.1:9/",
  },
});
const { page } = app;

const state = () => page.execute(() => window.__corvane_e2e?.getState() ?? null);
const until = async (check, what, ms) =>
  waitFor(async () => {
    const s = await state();
    return s && s.ready && check(s) ? s : null;
  }, what, ms);
const screen = (id) => page.execute((id) => window.__corvane_e2e_terminal.screen(id).join("\n"), id);
const click = (selector) =>
  page.execute((sel) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    el.click();
    return true;
  }, selector);
// The button in the launcher or the start page whose text includes the label.
const clickText = (selector, text) =>
  waitFor(
    () =>
      page.execute(
        (sel, text) => {
          const el = [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(text));
          if (!el) return false;
          el.click();
          return true;
        },
        selector,
        text,
      ),
    `"${text}" in ${selector}`,
  );
const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const keyInWindow = (key) => {
  const id = xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
  xdotool("windowfocus", "--sync", id);
  xdotool("key", "--clearmodifiers", key);
};
const typeInWindow = (text) => {
  const id = xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane");
  xdotool("windowfocus", "--sync", id);
  xdotool("type", "--delay", "30", text);
};
const agentPanes = (s, agentId) => Object.values(s.panes).filter((p) => p.agentId === agentId);
const openLauncher = async () => {
  keyInWindow("ctrl+shift+space");
  await waitFor(() => page.execute(() => !!document.querySelector(".launcher")), "the New session launcher");
};

let repoSpace;
try {
  await until((s) => s.profiles.agents.some((a) => a.id === "custom-one"), "the catalog with the custom agents", 60000);

  await test("a custom agent starts from the empty space's page with its name, title and icon", async () => {
    await page.execute((repo) => window.__corvane_e2e_terminal.plugins.open_space(repo), repo);
    const s = await until((s) => s.spaces.some((sp) => sp.path === repo && s.git[sp.id]?.isRepo), "the repository's space, known as a repository");
    repoSpace = s.spaces.find((sp) => sp.path === repo).id;
    await waitFor(() => page.execute(() => !!document.querySelector(".empty-space")), "the start page");
    await page.execute(() => {
      const row = [...document.querySelectorAll(".empty-space-row")].find((r) => r.textContent.includes("Recorder One"));
      row.querySelector("button").click();
    });
    await until((s) => s.ui.toasts.some((t) => t.title === "Checkpoint saved"), "the checkpoint toast");
    const after = await until((s) => agentPanes(s, "custom-one").some((p) => p.ptyId != null && p.title.includes("Recording")), "the agent running with its title", 60000).catch(async (err) => {
      const s = await state();
      throw new Error(`${err.message}: ${JSON.stringify(agentPanes(s, "custom-one"))}`);
    });
    const pane = agentPanes(after, "custom-one")[0];
    assertEqual([pane.spaceId, pane.cwd, pane.launchedAgent], [repoSpace, repo, true], "the agent pane's space and folder");
    const header = await page.execute(
      (id) => {
        const h = document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-header`);
        return { name: h?.querySelector(".pane-name")?.textContent, task: h?.querySelector(".pane-task")?.textContent, icon: !!h?.querySelector('svg.agent-icon[data-agent="custom-one"]') };
      },
      pane.id,
    );
    assertEqual(header, { name: "Recorder One", task: "Recording prompts", icon: true }, "the pane header");
    await waitFor(() => screen(pane.id).then((t) => t.includes("recorder one ready")), "the agent's first line");
  });

  await test("starting an agent in a repository leaves a checkpoint of the pending change", async () => {
    const list = await waitFor(async () => {
      const r = await call(page, "checkpoint_list", { path: repo });
      return r.ok && r.value.length > 0 ? r.value : null;
    }, "a checkpoint");
    assert(JSON.stringify(list).includes("Before Recorder One"), `the checkpoint's label: ${JSON.stringify(list)}`);
  });

  await test("the launcher starts a second agent, and the composer sends one prompt to both", async () => {
    await openLauncher();
    await clickText(".launcher-item", "Recorder Two");
    await until((s) => agentPanes(s, "custom-two").some((p) => p.ptyId != null) && agentPanes(s, "custom-one").some((p) => p.ptyId != null), "both agents running", 60000);
    await waitFor(() => existsSync(received("one")) && existsSync(received("two")), "both agents reading", 60000);
    keyInWindow("ctrl+shift+Return");
    await waitFor(() => page.execute(() => !!document.querySelector('.composer textarea')), "the composer");
    // The focused agent alone is chosen; "All agents" adds the other.
    await clickText(".composer-chip", "All agents");
    await waitFor(() => page.execute(() => document.querySelector(".composer-send")?.textContent === "Send to 2"), "Send to 2");
    await page.execute(() => document.querySelector(".composer textarea").focus());
    typeInWindow("  hello agents  ");
    keyInWindow("ctrl+Return");
    const want = "\x1b[200~hello agents\x1b[201~\r";
    await waitFor(() => readFileSync(received("one"), "latin1") === want && readFileSync(received("two"), "latin1") === want, "the prompt in both agents", 10000).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify([readFileSync(received("one"), "latin1"), readFileSync(received("two"), "latin1")])}`);
    });
    const s = await state();
    assert(s.ui.composer, "the composer stays open after sending to two");
    assert(s.ui.toasts.some((t) => t.title === "Prompt sent to 2 agents"), "the sent toast");
    assertEqual(await page.execute(() => document.querySelector(".composer textarea").value), "", "the emptied prompt");
    keyInWindow("Escape");
    await until((s) => !s.ui.composer, "the composer closed");
  });

  await test("an agent in a new git worktree opens a space of its own", async () => {
    await openLauncher();
    // A real click on the switch, as a user turns it on.
    xdoClickAt(xdotool("search", "--onlyvisible", "--limit", "1", "--name", "^Corvane"), await centreOf(page, ".launcher-worktree input"));
    // The switch shown on before the agent is picked (a loaded machine may
    // draw it a while after the click, and the agent picked before then
    // starts where the launcher stands).
    await waitFor(() => page.execute(() => document.querySelector(".launcher-worktree input")?.checked), "the worktree switch on").catch(async (err) => {
      const s = await state();
      const input = await page.execute(() => document.querySelector(".launcher-worktree input")?.outerHTML);
      throw new Error(`${err.message}: ${input}, the space's git ${JSON.stringify(s.git[s.activeSpaceId])}`);
    });
    await clickText(".launcher-item", "Recorder One");
    await waitFor(() => page.execute(() => document.querySelector(".prompt h2")?.textContent === "New agent in a git worktree"), "the worktree dialog");
    await page.execute(() => document.querySelector(".prompt input").focus());
    typeInWindow("feat/launch");
    keyInWindow("Return");
    const folder = join(work, "repo.worktrees", "feat-launch");
    const s = await until((s) => s.spaces.some((sp) => sp.path === folder), "the worktree's space");
    const space = s.spaces.find((sp) => sp.path === folder);
    assertEqual([space.name, s.activeSpaceId], ["feat/launch", space.id], "the new space, active");
    const after = await until((s) => Object.values(s.panes).some((p) => p.spaceId === space.id && p.agentId === "custom-one"), "the agent in the new space");
    const pane = Object.values(after.panes).find((p) => p.spaceId === space.id);
    assertEqual([pane.cwd, after.tabs.find((t) => t.id === pane.tabId).name], [folder, "feat/launch"], "the agent's folder and tab");
    assertEqual(git("rev-parse", "--abbrev-ref", "HEAD").trim(), "main", "the repository's own branch");
    assert(existsSync(join(folder, "a.txt")), "the worktree's files");
  });

  await test("an install through npm turns into the agent's pane after Enter", async () => {
    await openLauncher();
    await clickText(".launcher-item", "more you can install");
    await clickText(".launcher-item", "Codex");
    const s = await until((s) => Object.values(s.panes).some((p) => p.installAgent === "codex"), "the install pane").catch(async (err) => {
      const seen = await page.execute(() => [window.__corvane_e2e.getState().ui.launcher, window.__corvane_e2e.getState().ui.toasts, [...document.querySelectorAll(".launcher-item")].map((e) => e.textContent)]);
      throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
    });
    const pane = Object.values(s.panes).find((p) => p.installAgent === "codex");
    assertEqual(s.tabs.find((t) => t.id === pane.tabId).name, "Install Codex", "the install tab");
    await waitFor(() => screen(pane.id).then((t) => t.includes("[Press Enter to start Codex.]")), "the Enter prompt", 60000).catch(async (err) => {
      throw new Error(`${err.message}: ${await screen(pane.id)}`);
    });
    await until((s) => s.profiles.agents.find((a) => a.id === "codex")?.installed, "Codex detected as installed");
    await openLauncher();
    const detail = await page.execute(() => document.querySelector('.launcher-item[data-key="agent:codex"] .launcher-detail')?.textContent);
    assertEqual(detail, "codex", "Codex in the launcher, installed");
    keyInWindow("Escape");
    await waitFor(() => page.execute(() => !document.querySelector(".launcher")), "the launcher closed");
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), pane.id);
    keyInWindow("Return");
    const after = await until((s) => s.panes[pane.id]?.agentId === "codex" && s.panes[pane.id].ptyId != null, "the pane running Codex", 60000);
    assertEqual([after.panes[pane.id].installAgent, after.tabs.find((t) => t.id === pane.tabId).name], [undefined, "Codex"], "the agent's pane and tab");
    await waitFor(() => screen(pane.id).then((t) => t.includes("codex stand-in running")), "Codex started in the same pane", 60000).catch(async (err) => {
      throw new Error(`${err.message}: ${await screen(pane.id)}`);
    });
  });

  await test("the model picker searches OpenRouter's list and keeps the choice", async () => {
    await page.execute(() => window.__corvane_e2e.update_settings({ defaultProvider: "openrouter", openrouterModel: "" }));
    await page.execute(() => window.__corvane_e2e_terminal.plugins.launch_agent(window.__corvane_e2e.getState().activeSpaceId, "codex", "/"));
    await waitFor(() => page.execute(() => document.querySelectorAll(".model-picker .picker-row[data-id]").length === 4), "the picker with the models");
    const s = await state();
    assert(s.ui.toasts.some((t) => t.title === "Pick an OpenRouter model first"), "the missing-model toast");
    const first = await page.execute(() => [...document.querySelectorAll(".picker-row[data-id]")].map((r) => r.dataset.id));
    assertEqual(first, ["anthropic/claude-sonnet-4", "openai/gpt-5", "mistralai/codestral", "acme/clade-mini"], "provider order");
    typeInWindow("claude");
    await waitFor(() => page.execute(() => document.querySelector(".picker-row[data-id]")?.dataset.id === "anthropic/claude-sonnet-4" && document.querySelectorAll(".picker-row[data-id]").length === 2), "claude first, the scattered match after").catch(async (err) => {
      const seen = await page.execute(() => [document.querySelector(".picker-search")?.value, document.activeElement?.className, [...document.querySelectorAll(".picker-row[data-id]")].map((r) => r.dataset.id)]);
      throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
    });
    const row = await page.execute(() => [...document.querySelector(".picker-row[data-id]").children].map((c) => c.textContent));
    assertEqual(row.slice(1, 4), ["1M", "$3.00", "$15"], "context and prices");
    const cheap = await page.execute(() => [...document.querySelectorAll(".picker-row[data-id]")][1].children[2].textContent);
    assertEqual(cheap, "<$0.01", "a price under a cent");
    keyInWindow("Return");
    const after = await until((s) => !s.ui.modelPicker, "the picker closed");
    assertEqual(after.settings.openrouterModel, "anthropic/claude-sonnet-4", "the chosen model");
    await page.execute(() => window.__corvane_e2e.update_settings({ defaultProvider: "account" }));
  });

  await test("the local-model chip follows Ollama's state", async () => {
    const chip = async () => {
      await openLauncher();
      await clickText(".launcher-runon .segmented button", "Local");
      return waitFor(() => page.execute(() => document.querySelector(".model-chip-wrap .model-chip")?.textContent ?? null), "the local-model chip");
    };
    await chip();
    await waitFor(() => page.execute(() => document.querySelector(".model-chip-wrap .model-chip")?.textContent === "Ollama isn't running"), "Ollama isn't running");
    // The chip sits beside the provider buttons or, with no room there, on a
    // line under them: never over them.
    const local = await page.execute(() => {
      const button = [...document.querySelectorAll(".launcher-runon .segmented button")].find((b) => b.textContent === "Local");
      const r = button.getBoundingClientRect();
      const chip = document.querySelector(".model-chip-wrap").getBoundingClientRect();
      const launcher = document.querySelector(".launcher").getBoundingClientRect();
      return {
        seen: document.elementFromPoint(r.right - 3, r.top + r.height / 2) === button,
        apart: chip.left >= r.right || chip.top >= r.bottom,
        inside: chip.right <= launcher.right,
      };
    });
    assertEqual(local, { seen: true, apart: true, inside: true }, "the Local button beside the chip");
    await click(".model-chip-wrap .model-chip");
    assertEqual(await page.execute(() => [...document.querySelectorAll(".launcher-submenu .menu-item")].map((e) => e.textContent)), ["Install Ollama…"], "the menu without Ollama");
    keyInWindow("Escape");
    ollama.running = true;
    await chip();
    await waitFor(() => page.execute(() => document.querySelector(".model-chip-wrap .model-chip")?.textContent === "Choose model"), "Choose model");
    await click(".model-chip-wrap .model-chip");
    const entries = await waitFor(async () => {
      const e = await page.execute(() => [...document.querySelectorAll(".launcher-submenu .menu-item")].map((e) => e.textContent));
      return e.length === 3 ? e : null;
    }, "the local models");
    assertEqual(entries, ["qwen3-coder:30b4.9 GB", "tiny:1b763 MB", "Manage local models…"], "the local models and their sizes");
    await clickText(".launcher-submenu .menu-item", "qwen3-coder:30b");
    const s = await until((s) => s.settings.ollamaModel === "qwen3-coder:30b", "the chosen local model");
    assert(s.ui.launcher, "the launcher stays open");
    assertEqual(await page.execute(() => document.querySelector(".model-chip-wrap .model-chip").textContent), "qwen3-coder:30b", "the chip");
    const second = await page.execute(() => document.querySelector('.launcher-item[data-key="agent:codex"] .launcher-detail')?.textContent);
    assertEqual(second, "on qwen3-coder:30b", "Codex on the local model");
    keyInWindow("Escape");
  });

  await test("an agent the panes' shell cannot find: not offered, and a launch of one ends in a plain shell pane", async () => {
    await openLauncher();
    const offered = await page.execute(() => [...document.querySelectorAll(".launcher-item[data-key^='agent:']")].map((e) => e.dataset.key));
    assert(!offered.includes("agent:amp"), `Amp offered from the program's own PATH: ${offered.join(", ")}`);
    assertEqual((await state()).profiles.agents.find((a) => a.id === "amp")?.installed, false, "Amp installed");
    const before = Object.keys((await state()).panes);
    await clickText(".launcher-item", "Typo Agent");
    const started = await until((s) => Object.keys(s.panes).some((id) => !before.includes(id)), "the typo agent's pane");
    const id = Object.keys(started.panes).find((id) => !before.includes(id));
    await waitFor(() => screen(id).then((t) => t.includes("no-such-agent-xyz: command not found")), "the shell's words");
    await until((s) => s.panes[id].agentId == null && !s.panes[id].launchedAgent && s.panes[id].state === "none", "a plain shell pane");
    const seen = await page.execute((id) => {
      const h = document.querySelector(`.pane-frame[data-pane-id="${id}"] .pane-header`);
      return { name: h?.querySelector(".pane-name")?.textContent, status: h?.querySelector(".pane-status")?.textContent ?? null, bar: document.querySelector(".statusbar")?.textContent };
    }, id);
    assert(seen.name !== "Typo Agent" && seen.status === null, `the pane's header: ${JSON.stringify(seen)}`);
    const agents = Object.values((await state()).panes).filter((p) => p.agentId != null).length;
    assert(!seen.bar.includes(`${agents + 1} agents idle`), `the status bar counts the failed launch: ${seen.bar}`);
    await page.execute((id) => window.__corvane_e2e_terminal.plugins.focus_terminal(id), id);
    typeInWindow("echo typed-$((2+3))");
    keyInWindow("Return");
    await waitFor(() => screen(id).then((t) => t.split("\n").some((l) => l.trim() === "typed-5")), "the typed command run by the shell");
  });

  await test("agents installed outside the program show in the launcher without a re-detect", async () => {
    const installed = (id) =>
      page.execute((id) => {
        const d = document.querySelector(`.launcher-item[data-key="agent:${id}"] .launcher-detail`)?.textContent;
        return d !== undefined && d !== "Not installed · click to install";
      }, id);
    const before = await state();
    assert(!before.profiles.agents.find((a) => a.id === "gemini")?.installed, "Gemini CLI was there already");
    // A new program in a folder already on PATH.
    writeFileSync(join(globalPrefix, "bin", "gemini"), "#!/bin/sh\nexec cat\n");
    chmodSync(join(globalPrefix, "bin", "gemini"), 0o755);
    // The user opens the launcher again now and then until the agent shows.
    const untilListed = (id) =>
      waitFor(
        async () => {
          if (!(await page.execute(() => !!document.querySelector(".launcher")))) await openLauncher();
          if (await installed(id)) return true;
          keyInWindow("Escape");
          await waitFor(() => page.execute(() => !document.querySelector(".launcher")), "the launcher to close");
          return false;
        },
        `${id} in the launcher`,
        30000,
        1000,
      );
    await untilListed("gemini");
    keyInWindow("Escape");
    // A new folder added to PATH in the login shell's start-up file.
    const late = join(work, "late-bin");
    mkdirSync(late);
    writeFileSync(join(late, "opencode"), "#!/bin/sh\nexec cat\n");
    chmodSync(join(late, "opencode"), 0o755);
    writeFileSync(join(home.home, ".profile"), `${pathLine}export PATH='${late}':"$PATH"\n`);
    await untilListed("opencode");
    keyInWindow("Escape");
  });
} finally {
  await app.close();
  server.close();
}
finish();
