#include "catalog/integration.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalog/quote.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"
#include "platform/process_id.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPsInit = R"PS(
if (-not $global:__CorvaneInit) {
  $global:__CorvaneInit = $true
  try {
    $__corvaneUtf8 = New-Object System.Text.UTF8Encoding $false
    [Console]::InputEncoding = $__corvaneUtf8
    [Console]::OutputEncoding = $__corvaneUtf8
    $global:OutputEncoding = $__corvaneUtf8
  } catch {}
  $global:__CorvaneOrigPrompt = $function:prompt
  function global:prompt {
    $ok = $?
    $e = [char]27
    $b = [char]7
    $out = "$e]133;D;" + $(if ($ok) { '0' } else { '1' }) + $b
    $loc = $executionContext.SessionState.Path.CurrentLocation
    if ($loc.Provider.Name -eq 'FileSystem') { $out += "$e]9;9;" + $loc.ProviderPath + $b }
    $out += "$e]133;A$b"
    if ($global:__CorvaneOrigPrompt) { $out += & $global:__CorvaneOrigPrompt } else { $out += "PS $loc> " }
    $out += "$e]133;B$b"
    $out
  }
}
)PS";

// bash: loaded with --rcfile in place of ~/.bashrc, which it reads first.
constexpr std::string_view kBash = R"SH(# Corvane prompt integration for bash.
if [ -z "${__corvane_init-}" ]; then
__corvane_init=1
if [ -n "${CORVANE_LAUNCH+x}" ]; then
  __corvane_launch=$CORVANE_LAUNCH
  unset CORVANE_LAUNCH
fi
if [ -n "${CORVANE_LAUNCH_FILE+x}" ]; then
  [ -f "$CORVANE_LAUNCH_FILE" ] && __corvane_launch=$(<"$CORVANE_LAUNCH_FILE")
  command rm -f -- "$CORVANE_LAUNCH_FILE"
  unset CORVANE_LAUNCH_FILE
fi
if [ -r ~/.bashrc ]; then . ~/.bashrc; fi

# The folder as a file URL, percent-encoded so that no byte of it can end the
# escape sequence.
__corvane_osc7() {
  local LC_ALL=C p=$PWD out= c i
  if [[ $p == *[!A-Za-z0-9/._~-]* ]]; then
    for (( i = 0; i < ${#p}; i++ )); do
      c=${p:i:1}
      case $c in
        [A-Za-z0-9/._~-]) out+=$c ;;
        *) printf -v c '%%%02X' "'$c"; out+=$c ;;
      esac
    done
    p=$out
  fi
  printf '\033]7;file://%s%s\007' "${HOSTNAME:-localhost}" "$p"
}
# First of the prompt commands: the user's own still see the exit status.
__corvane_prompt_start() {
  __corvane_ec=$?
  printf '\033]133;D;%s\007' "$__corvane_ec"
  __corvane_osc7
  return "$__corvane_ec"
}
# Last of them: prompt marks around whatever PS1 the user's commands left.
__corvane_prompt_end() {
  if [[ $PS1 != *'\033]133;A'* ]]; then
    PS1='\[\033]133;A\007\]'"$PS1"'\[\033]133;B\007\]'
  fi
  return "$__corvane_ec"
}
if [[ $(declare -p PROMPT_COMMAND 2>/dev/null) == 'declare -a'* ]]; then
  PROMPT_COMMAND=(__corvane_prompt_start "${PROMPT_COMMAND[@]}" __corvane_prompt_end)
else
  PROMPT_COMMAND=$'__corvane_prompt_start\n'"${PROMPT_COMMAND-}"$'\n__corvane_prompt_end'
fi

if [ -n "${__corvane_launch+x}" ]; then
  # Job control is off while start-up files run: on, the agent becomes the
  # terminal's foreground job in a group of its own (Ctrl+Z, Ctrl+C).
  set -m
  eval "$__corvane_launch"
fi
fi
)SH";

// zsh: ZDOTDIR points here; each file loads the user's own from their folder.
constexpr std::string_view kZshEnv = R"SH(# Corvane: the user's .zshenv, then back here for .zshrc.
__corvane_dir=$ZDOTDIR
if [[ -n ${CORVANE_LAUNCH+x} ]]; then
  __corvane_launch=$CORVANE_LAUNCH
  unset CORVANE_LAUNCH
fi
if [[ -n ${CORVANE_LAUNCH_FILE+x} ]]; then
  [[ -f $CORVANE_LAUNCH_FILE ]] && __corvane_launch=$(<"$CORVANE_LAUNCH_FILE")
  command rm -f -- "$CORVANE_LAUNCH_FILE"
  unset CORVANE_LAUNCH_FILE
fi
if [[ -n ${CORVANE_USER_ZDOTDIR+x} ]]; then
  ZDOTDIR=$CORVANE_USER_ZDOTDIR
else
  unset ZDOTDIR
fi
unset CORVANE_USER_ZDOTDIR
[[ -r ${ZDOTDIR:-$HOME}/.zshenv ]] && source "${ZDOTDIR:-$HOME}/.zshenv"
if [[ -n ${ZDOTDIR+x} ]]; then __corvane_user_zdotdir=$ZDOTDIR; else unset __corvane_user_zdotdir; fi
if [[ -o interactive ]]; then ZDOTDIR=$__corvane_dir; fi
)SH";

constexpr std::string_view kZshRc = R"SH(# Corvane: the user's .zshrc, then the prompt integration.
if [[ -n ${__corvane_user_zdotdir+x} ]]; then
  ZDOTDIR=$__corvane_user_zdotdir
else
  unset ZDOTDIR
fi
unset __corvane_user_zdotdir
[[ -r ${ZDOTDIR:-$HOME}/.zshrc ]] && source "${ZDOTDIR:-$HOME}/.zshrc"
source "$__corvane_dir/corvane.zsh"
)SH";

constexpr std::string_view kZsh = R"SH(# Corvane prompt integration for zsh.
if [[ -z ${__corvane_init-} ]]; then
__corvane_init=1
__corvane_precmd() {
  local ec=$?
  local LC_ALL=C p=$PWD out= c i
  if [[ $p == *[^A-Za-z0-9/._~-]* ]]; then
    for (( i = 1; i <= ${#p}; i++ )); do
      c=${p[i]}
      case $c in
        [A-Za-z0-9/._~-]) out+=$c ;;
        *) out+=$(printf '%%%02X' "'$c") ;;
      esac
    done
    p=$out
  fi
  printf '\033]133;D;%s\007\033]7;file://%s%s\007' "$ec" "${HOST:-localhost}" "$p"
  return $ec
}
__corvane_mark_prompt() {
  if [[ $PS1 != *$'\033]133;A'* ]]; then
    PS1=$'%{\033]133;A\007%}'"$PS1"$'%{\033]133;B\007%}'
  fi
}
precmd_functions=(__corvane_precmd $precmd_functions __corvane_mark_prompt)
if [[ -n ${__corvane_launch+x} ]]; then
  eval "$__corvane_launch"
fi
fi
)SH";

constexpr std::string_view kFish = R"SH(# Corvane prompt integration for fish.
if not set -q __corvane_init
    set -g __corvane_init 1
    set -g __corvane_status 0
    function __corvane_postexec --on-event fish_postexec
        set -g __corvane_status $status
    end
    function __corvane_prompt_start --on-event fish_prompt
        printf '\e]133;D;%s\a\e]7;file://%s%s\a' $__corvane_status (prompt_hostname) (string escape --style=url -- $PWD)
    end
    function __corvane_set_status
        return $argv[1]
    end
    if functions -q fish_prompt
        functions -c fish_prompt __corvane_user_prompt
        function fish_prompt
            set -l last $status
            printf '\e]133;A\a'
            # The user's prompt sees the last status, as without us.
            __corvane_set_status $last
            __corvane_user_prompt
            printf '\e]133;B\a'
        end
    end
end
)SH";

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the file unless it already holds the text; replaced atomically so
// that a shell starting meanwhile reads either version whole.
Result<void> put_file(const fs::path& p, std::string_view text) {
  if (read_text(p) == text) return {};
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".tmp" + std::to_string(platform::current_process_id()) + "-" +
         std::to_string(reinterpret_cast<uintptr_t>(&text));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return fail("couldn't write " + tmp.string());
  }
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("couldn't write " + p.string());
  }
  return {};
}

}  // namespace

// OpenCode keeps its conversations in a database and picks their ids: this
// plugin, loaded through OPENCODE_CONFIG_CONTENT, tells the pane the id of
// each conversation this OpenCode starts (not those of its sub-agents).
constexpr std::string_view kOpenCodePlugin =
    R"JS(// Corvane: the conversations this OpenCode starts, for its pane to continue.
import { writeFileSync } from "node:fs";

export const CorvaneConversation = async () => {
  const file = process.env.CORVANE_CONVERSATION_FILE;
  return {
    event: async ({ event }) => {
      const info = event?.properties?.info;
      if (!file || event?.type !== "session.created" || !info?.id || info.parentID) return;
      try {
        writeFileSync(file, info.id, { mode: 0o600 });
      } catch {
        // The pane starts afresh next time.
      }
    },
  };
};
)JS";

std::string_view ps_init_script() { return kPsInit; }
std::string_view bash_integration_script() { return kBash; }
std::string_view zsh_env_script() { return kZshEnv; }
std::string_view zsh_rc_script() { return kZshRc; }
std::string_view zsh_integration_script() { return kZsh; }
std::string_view fish_integration_script() { return kFish; }

Result<fs::path> integration_dir() {
  auto base = platform::private_temp_folder();
  if (!base) return fail("no private folder for the shell integration");
  fs::path dir = *base / "shell-integration";
  const std::pair<const char*, std::string_view> files[] = {
      {"bash/corvane.bash", kBash}, {"zsh/.zshenv", kZshEnv},     {"zsh/.zshrc", kZshRc},
      {"zsh/corvane.zsh", kZsh},    {"fish/corvane.fish", kFish}, {kOpenCodePluginFile, kOpenCodePlugin},
  };
  for (const auto& [rel, text] : files)
    if (auto r = put_file(dir / rel, text); !r) return fail(r.error());
  return dir;
}

ShellIntegration shell_integration(std::string_view kind, const fs::path& dir) {
  ShellIntegration s;
  if (kind == "bash") {
    s.args = {"--rcfile", (dir / "bash/corvane.bash").string(), "-i"};
  } else if (kind == "zsh") {
    s.env.emplace_back("ZDOTDIR", (dir / "zsh").string());
    // The user's own folder, restored by our .zshenv.
    if (const char* user = std::getenv("ZDOTDIR")) s.env.emplace_back("CORVANE_USER_ZDOTDIR", user);
    s.args = {"-i"};
  } else if (kind == "fish") {
    s.args = {"--init-command", "source " + fish_quote((dir / "fish/corvane.fish").string())};
  }
  return s;
}

}  // namespace corvane
