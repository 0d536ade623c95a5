// Whole screens in the shapes the catalog's agents draw them (dialogs for
// approval, trust and sign-in, working spinners, finished replies, usage
// limits), read the way the engine reads them: the status a pane gets from
// each must be the one the user sees.
import { describe, expect, it } from "vitest";
import type { PaneStatus } from "../state/layout_types";
import { derive_pane_status, status_screen_text } from "./rules";

type Seen = "needs_you" | "working" | "quiet";

const CLAUDE_PROMPT = `
╭────────────────────────────────────────────────────────────────────────────╮
│ >                                                                          │
╰────────────────────────────────────────────────────────────────────────────╯
  ? for shortcuts`;
const CLAUDE_PROMPT_2 = `
────────────────────────────────────────────────────────────────────────────────
> Try "refactor parser.ts"
────────────────────────────────────────────────────────────────────────────────
  ⏵⏵ accept edits on (shift+tab to cycle)`;
const CODEX_PROMPT = `
› Ask Codex to do anything

  ⏎ send   ⌃J newline   ⌃T transcript   ⌃C quit   2.1K tokens used   98% context left`;
const CODEX_PROMPT_2 = `
› Explain this codebase

  ? for shortcuts                                                   100% context left`;
const GEMINI_PROMPT = `
╭────────────────────────────────────────────────────────────────────────────╮
│ >   Type your message or @path/to/file                                     │
╰────────────────────────────────────────────────────────────────────────────╯
~/src/proj (main*)        no sandbox (see /docs)         gemini-2.5-pro (98% context left)`;
const GEMINI_FOOTER = `~/src/proj (main*)        no sandbox (see /docs)         gemini-2.5-pro (98% context left)`;

const SCREENS: [string, Seen, string][] = [
  // ------------------------------------------------------------ Claude Code
  ["claude: bash approval", "needs_you", `
⏺ I'll run the tests.

╭──────────────────────────────────────────────────────────────────────────╮
│ Bash command                                                             │
│                                                                          │
│   npm test                                                               │
│   Run the test suite                                                     │
│                                                                          │
│ Do you want to proceed?                                                  │
│ ❯ 1. Yes                                                                 │
│   2. Yes, and don't ask again for npm test commands in /home/u/proj      │
│   3. No, and tell Claude what to do differently (esc)                    │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["claude: edit approval without a frame", "needs_you", `
⏺ Update(src/parser.ts)

────────────────────────────────────────────────────────────────────────────────
 Edit file
 src/parser.ts
╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
  12 -  const x = parse(a)
  12 +  const x = parse(a, options)
╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
 Do you want to make this edit to parser.ts?
 ❯ 1. Yes
   2. Yes, allow all edits during this session (shift+tab)
   3. No, and tell Claude what to do differently (esc)
`],
  ["claude: create file approval", "needs_you", `
 Create file
 docs/notes.md
 # Notes
 Do you want to create notes.md?
 ❯ 1. Yes
   2. Yes, allow all edits during this session (shift+tab)
   3. No, and tell Claude what to do differently (esc)

 Esc to cancel · Tab to amend`],
  ["claude: web fetch approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Fetch                                                                    │
│                                                                          │
│   https://example.com/docs                                               │
│   Claude wants to fetch content from example.com                         │
│                                                                          │
│ Do you want to allow Claude to fetch this content?                       │
│ ❯ 1. Yes                                                                 │
│   2. Yes, and don't ask again for example.com                            │
│   3. No, and tell Claude what to do differently (esc)                    │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["claude: folder trust", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│                                                                          │
│ Do you trust the files in this folder?                                   │
│                                                                          │
│ /home/u/src/proj                                                         │
│                                                                          │
│ Claude Code may read files in this folder. Reading untrusted files may   │
│ lead Claude Code to behave in unexpected ways.                           │
│                                                                          │
│ With your permission Claude Code may execute files in this folder.       │
│ Executing untrusted code is unsafe.                                      │
│                                                                          │
│ https://docs.anthropic.com/s/claude-code-security                        │
│                                                                          │
│ ❯ 1. Yes, proceed                                                        │
│   2. No, exit                                                            │
│                                                                          │
╰──────────────────────────────────────────────────────────────────────────╯
   Enter to confirm · Esc to exit`],
  ["claude: workspace trust, newer wording", "needs_you", `
────────────────────────────────────────────────────────────────────────────────
 Accessing workspace:

 /home/u/src/proj

 Quick safety check: Is this a project you created or one you trust? (Like your
 own code, a well-known open source project, or work from your team). If not,
 take a moment to review what's in this folder first.

 Claude Code'll be able to read, edit, and execute files here.

 Security guide

 ❯ 1. Yes, I trust this folder
   2. No, exit

 Enter to confirm · Esc to cancel`],
  ["claude: theme at first start", "needs_you", `
 Welcome to Claude Code

 Let's get started.

 Choose the text style that looks best with your terminal
 To change this later, run /theme

 ❯ 1. Dark mode ✔
   2. Light mode
   3. Dark mode (colorblind-friendly)
   4. Light mode (colorblind-friendly)
   5. Dark mode (ANSI colors only)
   6. Light mode (ANSI colors only)`],
  ["claude: login method", "needs_you", `
 Claude Code can be used with your Claude subscription or billed based on API
 usage through your Console account.

 Select login method:

 ❯ 1. Claude account with subscription · Pro, Max, Team, or Enterprise

   2. Anthropic Console account · API usage billing

   3. 3rd-party platform · Amazon Bedrock, Microsoft Foundry, or Vertex AI
`],
  ["claude: working", "working", `
⏺ Read(src/parser.ts)
  ⎿  Read 120 lines

✻ Refactoring the parser… (12s · ↑ 1.2k tokens · esc to interrupt)
${CLAUDE_PROMPT}`],
  ["claude: working, newer footer", "working", `
⏺ Bash(npm test)
  ⎿  Running…

✶ Honking… (esc to interrupt · ctrl+t to show todos)
${CLAUDE_PROMPT_2}`],
  ["claude: finished reply about a theme", "quiet", `
> add a theme picker

⏺ Added a dropdown so users can select the theme.

  The choice is saved in settings.json.
${CLAUDE_PROMPT}`],
  ["claude: finished reply about sign-in", "quiet", `
⏺ Login works: paste the code from the email to finish. Users can also sign in
  with their Google account from the header.
${CLAUDE_PROMPT}`],
  ["claude: finished reply with a numbered list", "quiet", `
● Done. Summary:
  1. Fixed the off-by-one in the lexer
  2. Added tests for empty input
  3. Updated the README

  Do you want me to also bump the version?
${CLAUDE_PROMPT}`],
  ["claude: finished reply with options in prose", "quiet", `
⏺ Which approach do you prefer?

  1. Yes, keep the cache and invalidate on write
  2. No, drop the cache entirely
${CLAUDE_PROMPT_2}`],
  ["claude: reply quoting a dialog", "quiet", `
⏺ The new dialog reads "Do you want to proceed?" and shows Enter to confirm ·
  Esc to cancel under the choices. Approval required only for writes.
${CLAUDE_PROMPT}`],
  ["claude: usage limit", "quiet", `
> continue with the refactor
  ⎿  5-hour limit reached ∙ resets 3pm
     /upgrade to increase your usage limit.
${CLAUDE_PROMPT}`],
  ["claude: usage limit, older wording", "quiet", `
⏺ Claude usage limit reached. Your limit will reset at 3pm (Europe/Berlin).

  • /upgrade to increase your usage limit.
${CLAUDE_PROMPT}`],
  // ------------------------------------------------------------ Codex
  ["codex: command approval", "needs_you", `
• I'll run the test suite to check the change.

  Would you like to run the following command?

  Reason: run the tests after the edit

  $ npm test

› 1. Yes, proceed (y)
  2. Yes, and don't ask again for this command (a)
  3. No, and tell Codex what to do differently (esc)

  Press enter to confirm or esc to cancel`],
  ["codex: patch approval", "needs_you", `
• Edited src/parser.ts (+3 -1)
    12 -const x = parse(a)
    12 +const x = parse(a, options)

  Would you like to make the following edits?

› 1. Yes, proceed (y)
  2. No, and tell Codex what to do differently (esc)

  Press enter to confirm or esc to cancel`],
  ["codex: older approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Shell Command                                                            │
│                                                                          │
│ $ npm test                                                               │
│                                                                          │
│ Allow command?                                                           │
│                                                                          │
│ ▶ Yes (y)                                                                │
│   Yes, always (a)                                                        │
│   No, provide feedback (n)                                               │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["codex: folder trust", "needs_you", `
> You are running Codex in /home/u/src/proj

  Since this folder is version controlled, you may wish to allow Codex to work
  in this folder without asking for approval.

› 1. Yes, allow Codex to work in this folder without asking for approval
  2. No, ask me to approve edits and commands

  Press enter to continue`],
  ["codex: sign in", "needs_you", `
  >_ Welcome to Codex, OpenAI's command-line coding agent

  Sign in with ChatGPT to use Codex as part of your paid plan
  or connect an API key for usage-based billing

> 1. Sign in with ChatGPT
     Usage included with Plus, Pro, and Team plans

  2. Provide your own API key
     Pay for what you use

  Press Enter to continue`],
  ["codex: finish signing in", "needs_you", `
  > Sign in with ChatGPT

  Finish signing in via your browser

  If the link doesn't open automatically, open the following link to authenticate:

  https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_x

  Press Esc to cancel`],
  ["codex: working", "working", `
• Ran npm test
  └ 42 passed

• Working (12s • esc to interrupt)
${CODEX_PROMPT}`],
  ["codex: working, thinking", "working", `
› fix the flaky test

• Exploring the test helpers (4s • esc to interrupt)
${CODEX_PROMPT_2}`],
  ["codex: finished reply", "quiet", `
• Added a dropdown so users can select the theme. Log in to the admin page to
  try it; paste the code from the email when asked.
${CODEX_PROMPT}`],
  ["codex: finished reply with a question", "quiet", `
• I fixed the parser. Would you like to run the full suite too?
${CODEX_PROMPT_2}`],
  ["codex: usage limit", "quiet", `
› continue

■ You've hit your usage limit. Upgrade to Pro (https://openai.com/chatgpt/pricing), or
try again in 2 hours 5 minutes.
${CODEX_PROMPT}`],
  // ------------------------------------------------------------ Gemini CLI
  ["gemini: shell approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ ?  Shell npm test [current working directory /home/u/src/proj]           │
│                                                                          │
│   npm test                                                               │
│                                                                          │
│ Allow execution of: 'npm'?                                               │
│                                                                          │
│ ● 1. Yes, allow once                                                     │
│   2. Yes, allow always ...                                               │
│   3. No, suggest changes (esc)                                           │
│                                                                          │
╰──────────────────────────────────────────────────────────────────────────╯

⠏ Waiting for user confirmation...

${GEMINI_FOOTER}`],
  ["gemini: edit approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ ?  Edit src/parser.ts: const x = parse(a) => const x = parse(a, options)   │
│                                                                          │
│ 12  - const x = parse(a)                                                 │
│ 12  + const x = parse(a, options)                                        │
│                                                                          │
│ Apply this change?                                                       │
│                                                                          │
│ ● 1. Yes, allow once                                                     │
│   2. Yes, allow always                                                   │
│   3. Modify with external editor                                         │
│   4. No, suggest changes (esc)                                           │
╰──────────────────────────────────────────────────────────────────────────╯

${GEMINI_FOOTER}`],
  ["gemini: folder trust", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Do you trust this folder?                                                │
│                                                                          │
│ Trusting a folder allows Gemini to execute commands it suggests. This is │
│ a security feature to prevent accidental execution in untrusted          │
│ directories.                                                             │
│                                                                          │
│ ● 1. Trust folder (proj)                                                 │
│   2. Trust parent folder (src)                                           │
│   3. Don't trust (esc)                                                   │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["gemini: sign-in method", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Get started                                                              │
│                                                                          │
│ How would you like to authenticate for this project?                     │
│                                                                          │
│ ● 1. Login with Google                                                   │
│   2. Use Gemini API Key                                                  │
│   3. Vertex AI                                                           │
│                                                                          │
│ (Use Enter to select)                                                    │
│                                                                          │
│ Terms of Services and Privacy Notice for Gemini CLI                      │
│                                                                          │
│ https://github.com/google-gemini/gemini-cli/blob/main/docs/tos-privacy.md │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["gemini: theme", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Select Theme                          Preview                            │
│ ● 1. ANSI Dark                        ┌──────────────────────────────┐   │
│   2. Atom One Dark                    │ 1 # function                 │   │
│   3. Ayu Dark                         │ 2 def fibonacci(n):          │   │
│   4. Default Dark                     └──────────────────────────────┘   │
│                                                                          │
│ (Use Enter to select, Tab to change focus)                               │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["gemini: working", "working", `
✦ I'll look at the parser first.

⠏ Reticulating splines (esc to cancel, 5s)
${GEMINI_PROMPT}`],
  ["gemini: working, tool running", "working", `
╭──────────────────────────────────────────────────────────────────────────╮
│ ⊷  Shell npm test                                                        │
╰──────────────────────────────────────────────────────────────────────────╯

⠴ Running the test suite (esc to cancel, 1m 3s)
${GEMINI_PROMPT}`],
  ["gemini: finished reply", "quiet", `
✦ I added a dropdown so users can select the theme. Users sign in with their
  Google account; paste the code from the email to finish.
${GEMINI_PROMPT}`],
  ["gemini: finished, tool done", "quiet", `
╭──────────────────────────────────────────────────────────────────────────╮
│ ✓  Shell npm test                                                        │
│                                                                          │
│ 42 passing                                                               │
╰──────────────────────────────────────────────────────────────────────────╯
✦ All tests pass.
${GEMINI_PROMPT}`],
  // ------------------------------------------------------------ Qwen Code (Gemini's layout)
  ["qwen: shell approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ ?  Shell ls -la                                                          │
│                                                                          │
│ Allow execution of: 'ls'?                                                │
│                                                                          │
│ ● 1. Yes, allow once                                                     │
│   2. Yes, allow always ...                                               │
│   3. No, suggest changes (esc)                                           │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["qwen: working", "working", `
⠋ Counting tokens (esc to cancel, 2s)
${GEMINI_PROMPT}`],
  // ------------------------------------------------------------ OpenCode / Kilo
  ["opencode: permission", "needs_you", `
┃  △ Permission required
┃  → Bash Run the tests
┃
┃  $ npm test
┃
┃  Allow once   Allow always   Reject                      ctrl+f fullscreen`],
  ["opencode: working", "working", `
┃  Thinking: the parser needs a second pass
┃
  ⠋ Working...  esc interrupt                                    claude-sonnet-4`],
  ["opencode: finished reply", "quiet", `
┃  Added a dropdown so users can select the theme.
┃
┃
  ┃ >
  enter send                                                      claude-sonnet-4`],
  ["kilo: permission", "needs_you", `
┃  △ Permission required
┃  ← Edit src/app.ts
┃
┃  Allow once   Allow always   Reject`],
  // ------------------------------------------------------------ Copilot CLI
  ["copilot: command approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Run command                                                              │
│                                                                          │
│ ╭──────────────────────────────────────────────────────────────────────╮ │
│ │ npm test                                                             │ │
│ ╰──────────────────────────────────────────────────────────────────────╯ │
│                                                                          │
│ Do you want to run this command?                                         │
│                                                                          │
│ ❯ 1. Yes                                                                 │
│   2. Yes, and approve \`npm\` for the rest of the running session          │
│   3. No, and tell Copilot what to do differently (Esc)                   │
│                                                                          │
│ Confirm with number keys or ↑↓ keys and Enter, Cancel with Esc           │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["copilot: folder trust", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Confirm folder trust                                                     │
│                                                                          │
│ /home/u/src/proj                                                         │
│                                                                          │
│ Copilot may read files in this folder. Do you trust the files here?      │
│                                                                          │
│ ❯ 1. Yes                                                                 │
│   2. Yes, and remember this folder for future sessions                   │
│   3. No (Esc)                                                            │
│                                                                          │
│ Confirm with number keys or ↑↓ keys and Enter, Cancel with Esc           │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["copilot: working", "working", `
● Reading src/parser.ts

◉ Thinking (Esc to cancel · 1.2 KiB)

 > 
 Enter to send · Ctrl+C to exit`],
  ["copilot: finished reply", "quiet", `
● Added a dropdown so users can select the theme.

 > 
 Enter to send · Ctrl+C to exit`],
  // ------------------------------------------------------------ Cursor Agent
  ["cursor: command approval", "needs_you", `
  ┌──────────────────────────────────────────────────────────────────────┐
  │ Run this command?                                                    │
  │ $ npm test in ~/src/proj                                             │
  │  → Run (once) (y)                                                    │
  │    Add Shell(npm) to allowlist? (tab)                                │
  │    Auto-run everything (shift+tab)                                   │
  │    Skip (esc or n)                                                   │
  └──────────────────────────────────────────────────────────────────────┘`],
  ["cursor: working", "working", `
  ⬢ Reading src/parser.ts

  ⠹ Generating  ctrl+c to interrupt

  → Add a follow-up`],
  // ------------------------------------------------------------ Kiro CLI
  ["kiro: tool approval", "needs_you", `
🛠️  Using tool: execute_bash
 ⋮
 ● I will run the following shell command:
npm test

Allow this action? Use 't' to trust (always allow) this tool for the session. [y/n/t]:

> `],
  ["kiro: sign in", "needs_you", `
Would you like to log in to Kiro? [(y)es, (n)o]:`],
  // ------------------------------------------------------------ Droid, Amp, Kimi, Crush, Auggie
  ["droid: login", "needs_you", `
  ▗▄▄▖ droid

  Login to continue

  Press return to open your browser`],
  ["amp: finish signing in", "needs_you", `
  Finish signing in via your browser: https://ampcode.com/auth/cli-login?code=7f3e

  Press esc to cancel`],
  ["kimi: approval", "needs_you", `
╭─ approval ───────────────────────────────────────────────────────────────╮
│ Shell is requesting approval to run command:                             │
│ npm test                                                                 │
│                                                                          │
│ → Approve once                                                           │
│   Approve for this session                                               │
│   Reject, tell Kimi what to do instead                                   │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["crush: permission", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Permission Required                                                      │
│ Tool: bash                                                               │
│ Path: ~/src/proj                                                         │
│ npm test                                                                 │
│  Allow (a)   Allow for Session (s)   Deny (d)                            │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["auggie: tool approval", "needs_you", `
  ⚠ Tool approval needed
  launch-process: npm test

  Approve this tool call? (y/n)`],
  // ------------------------------------------------------------ Aider, Cline
  ["aider: add a file", "needs_you", `
src/parser.ts
Add file to the chat? (Y)es/(N)o/(D)on't ask again [Yes]: `],
  ["aider: run a command", "needs_you", `
npm test
Run shell command? (Y)es/(N)o/(D)on't ask again [Yes]:`],
  ["aider: login", "needs_you", `
No LLM model was specified and no API keys were provided.
OpenRouter provides free and paid access to many LLMs.
Login to OpenRouter or create a free account? (Y)es/(N)o [Yes]:`],
  ["aider: finished reply", "quiet", `
Added a dropdown so users can select the theme.
Tokens: 4.1k sent, 312 received. Cost: $0.02 message, $0.05 session.
Applied edit to src/theme.ts
Commit 1a2b3c4 feat: add theme picker
>`],
  ["cline: command approval", "needs_you", `
✔ Cline wants to execute this command:
  npm test
? Approve this command? (Y/n)`],
  ["cline: working", "working", `
⠙ Thinking... (esc to cancel, 3s)`],
  // ------------------------------------------------------------ more of the same, other wordings
  ["claude: approval wrapped in a narrow pane", "needs_you", `
╭────────────────────────────────────╮
│ Bash command                       │
│                                    │
│   rm -rf build && npm run build    │
│   Clean and rebuild                │
│                                    │
│ Do you want to proceed?            │
│ ❯ 1. Yes                           │
│   2. Yes, and don't ask again for  │
│   rm commands in /home/u/proj      │
│   3. No, and tell Claude what to   │
│   do differently (esc)             │
╰────────────────────────────────────╯`],
  ["claude: second choice under the cursor", "needs_you", `
 Do you want to proceed?
   1. Yes
 ❯ 2. Yes, and don't ask again for git status commands in /home/u/proj
   3. No, and tell Claude what to do differently (esc)`],
  ["claude: plan approval", "needs_you", `
 Ready to code?

 Here is Claude's plan:
 ╭────────────────────────────────────────────────────────────────────────╮
 │ 1. Split the parser into lexer and parser                              │
 │ 2. Add tests                                                           │
 ╰────────────────────────────────────────────────────────────────────────╯

 Would you like to proceed?

 ❯ 1. Yes, and auto-accept edits
   2. Yes, and manually approve edits
   3. No, keep planning`],
  ["claude: working with a todo list", "working", `
⏺ Update Todos
  ⎿  ☒ Split the lexer
     ☐ Add tests

✽ Writing tests… (1m 12s · ↓ 3.4k tokens · esc to interrupt)
${CLAUDE_PROMPT}`],
  ["claude: finished with a quoted hint", "quiet", `
⏺ Fixed. The installer now prints "Press Enter to continue" and waits, and the
  prompt reads "Proceed? [y/N]" before deleting.
${CLAUDE_PROMPT}`],
  ["claude: finished with a question at the end", "quiet", `
⏺ The migration is ready. Should I apply it to the staging database too?
${CLAUDE_PROMPT_2}`],
  ["claude: finished, choices in a markdown list", "quiet", `
⏺ Two options:
  - Allow once: keeps the prompt for next time
  - Allow always: stores the rule in settings
  Which do you want?
${CLAUDE_PROMPT}`],
  ["codex: approval, network", "needs_you", `
  Would you like to run the following command?

  $ curl -sSf https://example.com/install.sh

› 1. Yes, proceed (y)
  2. No, and tell Codex what to do differently (esc)

  Press enter to confirm or esc to cancel`],
  ["codex: working, long tool output above", "working", `
• Ran rg "parse(" -n
  └ src/a.ts:12: parse(
    src/b.ts:40: parse(
    … +38 lines

• Searching for callers (7s • esc to interrupt)
${CODEX_PROMPT}`],
  ["codex: finished reply with steps", "quiet", `
• Done:
  1. Select the theme in Settings → Appearance.
  2. Press Enter to confirm the choice.
  3. Sign in with your account to sync it.
${CODEX_PROMPT_2}`],
  ["gemini: approval with a long command", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ ?  Shell git commit -am "fix parser" [current working directory          │
│ /home/u/src/proj] (Commit the fix)                                       │
│                                                                          │
│   git commit -am "fix parser"                                            │
│                                                                          │
│ Allow execution of: 'git'?                                               │
│                                                                          │
│   1. Yes, allow once                                                     │
│ ● 2. Yes, allow always ...                                               │
│   3. No, suggest changes (esc)                                           │
╰──────────────────────────────────────────────────────────────────────────╯

${GEMINI_FOOTER}`],
  ["gemini: finished with a bullet list", "quiet", `
✦ Summary:
   * Yes, the cache is now invalidated on write.
   * No migration is needed.
   * Allow the new origin in the CSP if you deploy behind a proxy.
${GEMINI_PROMPT}`],
  ["gemini: working with a thought", "working", `
⠦ Planning the refactor (esc to cancel, 14s)

Using: 1 GEMINI.md file
${GEMINI_PROMPT}`],
  ["opencode: finished with prose about permission", "quiet", `
┃  Permission required errors are gone: the token now has the write scope.
┃
  ┃ >
  enter send                                                      claude-sonnet-4`],
  ["copilot: edit approval", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Edit file                                                                │
│ src/parser.ts                                                            │
│                                                                          │
│ Do you want to edit parser.ts?                                           │
│                                                                          │
│ ❯ 1. Yes                                                                 │
│   2. Yes, and approve all edits for the rest of the session              │
│   3. No, and tell Copilot what to do differently (Esc)                   │
│                                                                          │
│ Confirm with number keys or ↑↓ keys and Enter, Cancel with Esc           │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["aider: finished with a y/n in prose", "quiet", `
The deploy script now asks "Overwrite existing release? (y/n)" first.
Tokens: 2.2k sent, 120 received.
>`],
  ["aider: working", "working", `
⠋ Waiting for claude-sonnet-4        ctrl+c to interrupt`],
  ["kiro: working", "working", `
⠼ Thinking... (ctrl+c to interrupt)`],
  ["droid: approval", "needs_you", `
  ⛬ Execute: npm test

  Allow this command?

  > Yes, allow once
    Yes, always allow npm test
    No, tell Droid what to do (esc)`],
  ["amp: approval", "needs_you", `
  ╭──────────────────────────────────────────────────────────────────────╮
  │ Run this command?                                                    │
  │ $ npm test                                                           │
  │ ▸ Approve                                                            │
  │   Reject                                                             │
  │   Always approve npm test                                            │
  ╰──────────────────────────────────────────────────────────────────────╯`],
  ["auggie: finished reply", "quiet", `
● Login flow done: the user pastes the code from the email and signs in with
  their Google account. Trust this folder only if you wrote it.

› `],
  // ------------------------------------------------------------ menus: question above, hints below
  ["qwen: authentication choice, hints with colons", "needs_you", `
╭──────────────────────────────────────────────────────────────────────────╮
│ Get started                                                              │
│                                                                          │
│ Which authentication method do you want to use?                          │
│                                                                          │
│   1. Qwen OAuth (free daily quota)                                       │
│   2. OpenAI-compatible API key                                           │
│                                                                          │
│ Enter: select · Esc: quit                                                │
╰──────────────────────────────────────────────────────────────────────────╯`],
  ["auth choice, cursor drawn in colour only, hint in brackets", "needs_you", `
 How do you want to sign in?
  1. Sign in with your browser
     Opens a page to log in
  2. Paste an API key
  3. Use a local model server

 [↑↓] move  [⏎] choose  [q] quit`],
  ["auth choice, hint row then the terms below it", "needs_you", `
 Choose an account type:

 1. Personal account
 2. Team account

 Press ⏎ to continue

 By signing in you agree to the Terms of Service:
 https://example.com/terms
 https://example.com/privacy`],
  ["reply with a numbered list and a key named in prose, input box below", "quiet", `
⏺ Which option works for you?
  1. Keep the cache
  2. Drop it
  Press Enter in the dialog to confirm the choice.
${CLAUDE_PROMPT}`],
  // ------------------------------------------------------------ start-up menus ending in Exit
  ["claude: API error at start, last choice Exit", "needs_you", `
 ▐▛███▜▌   Claude Code v2.1.3
▝▜█████▛▘  Sonnet 4.5 · API Usage Billing
  ▘▘ ▝▝    ~/proj/beta

 Unable to connect to the API. Check your network or proxy settings.

 ❯ Try again
   Log in with another account
   Exit`],
  ["kiro: login method at start, numbered, Exit last", "needs_you", `
 Welcome to Kiro CLI

 How would you like to continue
   1. Use for free with Builder ID
   2. Use with a Pro license
   3. Exit`],
  ["start-up choice with the cursor on Exit", "needs_you", `
 Your plan's trial has ended.
   Upgrade plan
   Switch to an API key
 › Exit`],
  ["finished reply ending in the word Exit", "quiet", `
⏺ Added the menu entries:
  - Open
  - Save
  - Exit
${CLAUDE_PROMPT}`],
  // ------------------------------------------------------------ dialogs already answered
  ["offer answered, the answer beside the question", "quiet", `
? Would you like to proceed with the update? No
✔ Do you want to continue without sandboxing? › Yes
Loading the workspace…`],
  ["codex: trust answered, the main screen drawn below it", "quiet", `
> You are running Codex in /home/u/src/proj

› 1. Yes, allow Codex to work in this folder without asking for approval
  2. No, ask me to approve edits and commands

  Press enter to continue
╭──────────────────────────────────────────────────╮
│ >_ OpenAI Codex (v0.177.3)                       │
│                                                  │
│ model:     gpt-5-codex high   /model to change   │
│ directory: ~/proj/beta                           │
╰──────────────────────────────────────────────────╯`],
  ["gemini: logo above a dialog still asking", "needs_you", `
 ███            █████████  ██████████ ██████   ██████ █████ ██████   █████ █████
░░░███         ███░░░░░███░░███░░░░░█░░██████ ██████ ░░███ ░░██████ ░░███ ░░███

╭──────────────────────────────────────────────────────────────────────────╮
│ Do you trust this folder?                                                │
│                                                                          │
│ ● 1. Trust folder (proj)                                                 │
│   2. Don't trust (esc)                                                   │
╰──────────────────────────────────────────────────────────────────────────╯`],
];

// The engine's derivation for a pane that was working and whose output has
// been quiet for a while: what the screen alone says.
function seen(text: string): Seen {
  const rows = text.replace(/^\n/, "").split("\n");
  const state: PaneStatus = derive_pane_status({
    state: "working",
    hasProcess: true,
    exited: false,
    statusText: status_screen_text(rows),
    titleSpinning: false,
    lastWorkingAt: 0,
    sinceOutput: 10_000,
    now: 1_000_000,
  }).state;
  return state === "done" || state === "idle" ? "quiet" : (state as Seen);
}

describe("agent screens", () => {
  it.each(SCREENS)("%s: %s", (_what, expected, text) => {
    expect(seen(text)).toBe(expected);
  });
});
