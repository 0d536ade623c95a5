// The real agent programs as test parts: where scripts/setup_agents.sh put
// them, and a home of their own talking to the scripted model server
// (e2e/model_server.mjs), offline, with update checks and telemetry off.
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The build folder of the program under test (CORVANE_BIN's), else build/.
const buildDir = process.env.CORVANE_BIN ? dirname(resolve(process.env.CORVANE_BIN)) : join(root, "build");
const agentsAt = join(buildDir, "agents");
export const agentsDir = existsSync(agentsAt) ? realpathSync(agentsAt) : agentsAt;
export const agentsBin = join(agentsDir, "node_modules/.bin");
// npm's global folder for the programs: an update they try lands here.
export const agentsPrefix = join(agentsDir, "prefix");

export const agentNames = { claude: "Claude Code", codex: "Codex", gemini: "Gemini CLI", qwen: "Qwen Code", opencode: "OpenCode", pi: "Pi" };
// In the catalog too, run offline on the scripted server only where a
// journey names it.
export const copilotName = "Copilot CLI";

// Agents a user adds in Settings → Agents: no rule of the status engine was
// written for them.
export const customAgentNames = { nanocoder: "Nanocoder", cn: "Continue CLI" };

// Node's option that keeps the programs above offline (./offline.mjs).
export const OFFLINE_NODE_OPTIONS = `--import=${pathToFileURL(join(dirname(fileURLToPath(import.meta.url)), "offline.mjs")).href}`;

export function agentsInstalled() {
  return Object.keys(agentNames).every((name) => existsSync(join(agentsBin, name)));
}

export const API_KEY = "sk-scripted-0123456789abcdefghij";

// What every agent process gets (beside HOME and PATH): the server's address
// and key, and no update check, telemetry or error report.
export function agentEnv(serverUrl) {
  return {
    NPM_CONFIG_PREFIX: agentsPrefix,
    npm_config_prefix: agentsPrefix,
    NPM_CONFIG_UPDATE_NOTIFIER: "false",
    NO_UPDATE_NOTIFIER: "1",
    // Claude Code
    ANTHROPIC_BASE_URL: serverUrl,
    DISABLE_AUTOUPDATER: "1",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    DISABLE_TELEMETRY: "1",
    DISABLE_ERROR_REPORTING: "1",
    DISABLE_BUG_COMMAND: "1",
    // Codex: the key its provider names
    SCRIPTED_API_KEY: API_KEY,
    // Gemini CLI
    GEMINI_API_KEY: API_KEY,
    GOOGLE_GEMINI_BASE_URL: serverUrl,
    GEMINI_CLI_NO_RELAUNCH: "true",
    // Qwen Code
    OPENAI_API_KEY: API_KEY,
    OPENAI_BASE_URL: `${serverUrl}/v1`,
    OPENAI_MODEL: "qwen3-coder-plus",
    // OpenCode: no update, no model list from models.dev, no language
    // servers fetched.
    OPENCODE_DISABLE_AUTOUPDATE: "1",
    OPENCODE_DISABLE_MODELS_FETCH: "1",
    OPENCODE_DISABLE_LSP_DOWNLOAD: "1",
    // Pi: no update check, no telemetry, no fd or ripgrep download.
    PI_OFFLINE: "1",
    PI_SKIP_VERSION_CHECK: "1",
    PI_TELEMETRY: "0",
    // Continue CLI: no telemetry, no update of itself.
    CONTINUE_CLI_ENABLE_TELEMETRY: "0",
    CONTINUE_METRICS_ENABLED: "0",
    CONTINUE_CLI_AUTO_UPDATED: "1",
    // Copilot CLI: offline, on the server as its own provider (no GitHub
    // sign-in), its unpacked program kept beside the installed one.
    COPILOT_OFFLINE: "1",
    COPILOT_AUTO_UPDATE: "false",
    COPILOT_PROVIDER_BASE_URL: `${serverUrl}/v1`,
    COPILOT_PROVIDER_API_KEY: API_KEY,
    COPILOT_MODEL: SCRIPTED_MODEL.id,
    COPILOT_PKG_CACHE_HOME: join(agentsDir, "copilot-pkg"),
  };
}

// The model OpenCode and Pi are given, at the server's chat completions.
export const SCRIPTED_MODEL = { provider: "scripted", id: "scripted-model", name: "Scripted Model" };

const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

// Settings files in `home` for the programs, past their first-run
// questions, trusting `folders`.
export function seedAgentHome(home, serverUrl, folders = []) {
  // Claude Code: the key from a helper (no "use this key?" question), the
  // onboarding done, the folders trusted.
  write(join(home, ".claude/settings.json"), JSON.stringify({
    apiKeyHelper: `echo ${API_KEY}`,
    autoUpdates: false,
    // Ask before tools, as a new user's Claude Code does.
    permissions: { defaultMode: "default" },
    env: { DISABLE_AUTOUPDATER: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1" },
  }, null, 2));
  const projects = Object.fromEntries(folders.map((f) => [f, { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true, allowedTools: [] }]));
  write(join(home, ".claude.json"), JSON.stringify({
    hasCompletedOnboarding: true, theme: "dark", autoUpdates: false, numStartups: 5,
    bypassPermissionsModeAccepted: false, projects,
  }, null, 2));

  // Codex: a provider of its own at the server, asking before any command.
  const trust = folders.map((f) => `[projects.${JSON.stringify(f)}]\ntrust_level = "trusted"\n`).join("\n");
  write(join(home, ".codex/config.toml"), `model = "gpt-6-sol"
model_reasoning_effort = "medium"
model_provider = "scripted"
approval_policy = "on-request"
sandbox_mode = "read-only"
check_for_update_on_startup = false

[model_providers.scripted]
name = "Scripted"
base_url = "${serverUrl}/v1"
env_key = "SCRIPTED_API_KEY"
wire_api = "responses"
request_max_retries = 0
stream_max_retries = 0

[analytics]
enabled = false

[feedback]
enabled = false

${trust}`);

  // Gemini CLI and Qwen Code: API-key sign-in, no updates, no statistics.
  const common = {
    general: { disableAutoUpdate: true, disableUpdateNag: true, enableAutoUpdate: false, enableAutoUpdateNotification: false },
    privacy: { usageStatisticsEnabled: false },
    telemetry: { enabled: false },
    security: { folderTrust: { enabled: false } },
    ui: { theme: "Default" },
    ide: { enabled: false, hasSeenNudge: true },
  };
  write(join(home, ".gemini/settings.json"), JSON.stringify({
    ...common, security: { ...common.security, auth: { selectedType: "gemini-api-key" } },
  }, null, 2));
  write(join(home, ".qwen/settings.json"), JSON.stringify({
    ...common, security: { ...common.security, auth: { selectedType: "openai" } },
    model: { name: "qwen3-coder-plus" },
  }, null, 2));

  // OpenCode: a provider of its own at the server, asking before shell
  // commands and edits. It installs its plugin library into its settings
  // folder from npm unless the folder's lockfile already names it.
  const base = `${serverUrl}/v1`;
  write(join(home, ".config/opencode/opencode.json"), JSON.stringify({
    $schema: "https://opencode.ai/config.json",
    autoupdate: false,
    share: "disabled",
    provider: {
      [SCRIPTED_MODEL.provider]: {
        npm: "@ai-sdk/openai-compatible",
        name: "Scripted",
        options: { baseURL: base, apiKey: API_KEY },
        models: { [SCRIPTED_MODEL.id]: { name: SCRIPTED_MODEL.name, tool_call: true } },
      },
    },
    model: `${SCRIPTED_MODEL.provider}/${SCRIPTED_MODEL.id}`,
    small_model: `${SCRIPTED_MODEL.provider}/${SCRIPTED_MODEL.id}`,
    permission: { bash: "ask", edit: "ask" },
  }, null, 2));
  const plugin = { "@opencode-ai/plugin": "1.19.5" };
  write(join(home, ".config/opencode/package.json"), JSON.stringify({ dependencies: plugin }));
  write(join(home, ".config/opencode/package-lock.json"), JSON.stringify({ lockfileVersion: 3, packages: { "": { dependencies: plugin } } }));
  mkdirSync(join(home, ".config/opencode/node_modules"), { recursive: true });

  // Pi: the same model as its default; it asks nothing before tools.
  write(join(home, ".pi/agent/models.json"), JSON.stringify({
    providers: {
      [SCRIPTED_MODEL.provider]: {
        baseUrl: base,
        api: "openai-completions",
        apiKey: API_KEY,
        compat: { supportsDeveloperRole: false, supportsReasoningEffort: false },
        models: [{ id: SCRIPTED_MODEL.id, name: SCRIPTED_MODEL.name, contextWindow: 128000, maxTokens: 8192 }],
      },
    },
  }, null, 2));
  write(join(home, ".pi/agent/settings.json"), JSON.stringify({
    defaultProvider: SCRIPTED_MODEL.provider, defaultModel: SCRIPTED_MODEL.id, enableInstallTelemetry: false,
  }, null, 2));

  // Nanocoder: the server as its only provider, the folders trusted.
  write(join(home, ".config/nanocoder/agents.config.json"), JSON.stringify({
    nanocoder: { providers: [{ name: "Scripted", baseUrl: base, apiKey: API_KEY, models: [SCRIPTED_MODEL.id] }] },
  }, null, 2));
  write(join(home, ".config/nanocoder/nanocoder-preferences.json"), JSON.stringify({
    lastProvider: "Scripted", lastModel: SCRIPTED_MODEL.id, trustedDirectories: folders,
  }, null, 2));

  // Copilot CLI: the folders trusted.
  write(join(home, ".copilot/config.json"), JSON.stringify({ appTipShown: true, trustedFolders: folders }, null, 2));

  // Continue CLI: past its first-run key question, the server's model, no
  // update of itself.
  write(join(home, ".continue/config.yaml"), `name: Scripted
version: 1.0.0
schema: v1
models:
  - name: ${SCRIPTED_MODEL.name}
    provider: openai
    model: ${SCRIPTED_MODEL.id}
    apiBase: ${base}
    apiKey: ${API_KEY}
    roles: [chat, edit, apply]
    capabilities: [tool_use]
`);
  write(join(home, ".continue/.onboarding_complete"), "2026-01-01T00:00:00.000Z");
  write(join(home, ".continue/index/globalContext.json"), JSON.stringify({ autoUpdateCli: false }));
}

// The connections to anything but this machine of the installed programs'
// processes that run in `home`, sampled until `stop()`, which answers them
// ("<program> → <address>"). A sample can miss a connection that lasts less
// than a step; an update check, a download or a telemetry report lasts
// longer.
export function watchConnections(home, stepMs = 200) {
  const found = new Set();
  // "0100007F:1F90" (IPv4, bytes reversed) or 32 hex digits (IPv6, each
  // word's bytes reversed), then the port.
  const peer = (hex) => {
    const [ip, port] = hex.split(":");
    const bytes = ip.match(/../g).map((b) => parseInt(b, 16));
    const words = [];
    for (let i = 0; i < bytes.length; i += 4) words.push(...bytes.slice(i, i + 4).reverse());
    const v4 = words.length === 4 ? words : words.slice(0, 10).every((b) => b === 0) && words[10] === 255 && words[11] === 255 ? words.slice(12) : null;
    const none = words.every((b) => b === 0);
    const loopback = v4 ? v4[0] === 127 : words.slice(0, 15).every((b) => b === 0) && words[15] === 1;
    const text = v4 ? v4.join(".") : words.map((b) => b.toString(16).padStart(2, "0")).join("");
    return { outside: !none && !loopback, text: `${text}:${parseInt(port, 16)}` };
  };
  const sample = () => {
    const remote = new Map();
    for (const table of ["tcp", "tcp6", "udp", "udp6"]) {
      let text = "";
      try {
        text = readFileSync(`/proc/net/${table}`, "latin1");
      } catch {
        continue;
      }
      for (const line of text.split("\n").slice(1)) {
        const f = line.trim().split(/\s+/);
        const p = f.length > 9 ? peer(f[2]) : null;
        if (p?.outside) remote.set(f[9], p.text);
      }
    }
    if (remote.size === 0) return;
    for (const pid of readdirSync("/proc")) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        const cmd = readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0").filter(Boolean);
        if (!cmd.some((a) => a.startsWith(agentsDir))) continue;
        if (!readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`HOME=${home}`)) continue;
        for (const fd of readdirSync(`/proc/${pid}/fd`)) {
          const inode = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
          if (inode && remote.has(inode)) found.add(`${cmd.find((a) => a.startsWith(agentsDir)).slice(agentsDir.length + 1)} → ${remote.get(inode)}`);
        }
      } catch {
        // gone meanwhile
      }
    }
  };
  const timer = setInterval(sample, stepMs);
  return { stop: () => (clearInterval(timer), [...found]) };
}
