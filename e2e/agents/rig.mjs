// The real agent programs as test parts: where scripts/setup_agents.sh put
// them, and a home of their own talking to the scripted model server
// (e2e/model_server.mjs), offline, with update checks and telemetry off.
import { existsSync, mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
// The build folder of the program under test (CORVANE_BIN's), else build/.
const buildDir = process.env.CORVANE_BIN ? dirname(resolve(process.env.CORVANE_BIN)) : join(root, "build");
const agentsAt = join(buildDir, "agents");
export const agentsDir = existsSync(agentsAt) ? realpathSync(agentsAt) : agentsAt;
export const agentsBin = join(agentsDir, "node_modules/.bin");
// npm's global folder for the programs: an update they try lands here.
export const agentsPrefix = join(agentsDir, "prefix");

export const agentNames = { claude: "Claude Code", codex: "Codex", gemini: "Gemini CLI", qwen: "Qwen Code" };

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
  };
}

const write = (path, text) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

// Settings files in `home` for the four programs, past their first-run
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
}
