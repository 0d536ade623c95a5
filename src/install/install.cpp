/*
 * Holds the table of agent install recipes and builds, for one recipe, the shell text that a pane
 * runs to install it. install_script expands each recipe folder against the catalog's detection
 * context and writes every recipe field as a shell assignment. It then appends kInstaller, which
 * reads those variables. The Node.js release base comes from node_dist, which a test can redirect
 * under node_dist_lock. The recipe table is built once and returned by reference, so pointers from
 * install_recipe stay valid for the rest of the program.
 */
#include "install/install.h"

#include <filesystem>
#include <mutex>

#include "catalog/catalog.h"
#include "catalog/quote.h"

namespace corvane {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNodeDist = "https://nodejs.org/dist";

// Guards node_dist_override so that a read in node_dist and a write in set_node_dist_for_tests
// never overlap.
std::mutex node_dist_lock;
// When set, replaces kNodeDist in every script built afterwards; a script that was already built
// keeps the old base.
std::optional<std::string> node_dist_override;

// Runs under set -f so that the unquoted splits of Dirs (on line breaks) and PATH (on colons)
// never expand wildcards. An agent already found on PATH or in Dirs exits 0 at once. npm recipes
// first make sure node's major version is at least NodeMin, installing the current LTS into
// NodeHome when it isn't, then install the package, falling back to ~/.npm-global when the global
// prefix isn't writable. Script recipes fetch the vendor script over HTTPS only and run it. Either
// way the binary must then be found and print a version within VersionWait seconds; every fail
// call exits 1.
constexpr std::string_view kInstaller = R"SH(
# Corvane agent installer. Reads Name, Bin, Method, Source, Package, NodeMin,
# Dirs (one folder a line), Docs, Note, NodeDist (the Node.js release folder)
# and NodeHome (where Node.js goes for this user).
set -f
VersionWait=60
ESC=$(printf '\033')
NL='
'

say() {
  case ${2:-Gray} in
    Green) c='32' ;; Yellow) c='33' ;; Red) c='31' ;; DarkGray) c='90' ;; *) c='0' ;;
  esac
  printf '%s[%sm%s%s[0m\n' "$ESC" "$c" "$1" "$ESC"
}
step() {
  printf '\n%s[1m%s%s[0m\n' "$ESC" "$1" "$ESC"
}
fail() {
  printf '\n'
  say "x  $1" Red
  say "   Manual steps: $Docs" DarkGray
  say "   Close this tab when you're done reading." DarkGray
  exit 1
}

# The program on PATH, else in one of Dirs.
find_bin() {
  found=$(command -v "$Bin" 2>/dev/null) || found=
  case $found in
    /*) if [ -f "$found" ] && [ -x "$found" ]; then printf '%s\n' "$found"; return 0; fi ;;
  esac
  old_ifs=$IFS
  IFS=$NL
  for d in $Dirs; do
    if [ -n "$d" ] && [ -f "$d/$Bin" ] && [ -x "$d/$Bin" ]; then
      IFS=$old_ifs
      printf '%s\n' "$d/$Bin"
      return 0
    fi
  done
  IFS=$old_ifs
  return 1
}

node_major() {
  node=$(command -v node 2>/dev/null) || { echo 0; return; }
  v=$("$node" --version 2>/dev/null)
  v=${v%%"$NL"*}
  v=${v#v}
  v=${v%%.*}
  case $v in
    '' | *[!0-9]*) echo 0 ;;
    *) echo "$v" ;;
  esac
}

# One single-quoted word for a line of shell code.
sh_quote() {
  rest=$1
  out=
  while :; do
    case $rest in
      *\'*) out="$out${rest%%\'*}'\\''"; rest=${rest#*\'} ;;
      *) break ;;
    esac
  done
  printf "'%s%s'" "$out" "$rest"
}

# The file the login shell reads, where a PATH line reaches every terminal.
profile_file() {
  case ${SHELL##*/} in
    zsh) printf '%s\n' "${ZDOTDIR:-$HOME}/.zprofile" ;;
    bash)
      if [ -f "$HOME/.bash_profile" ]; then printf '%s\n' "$HOME/.bash_profile"
      elif [ -f "$HOME/.bash_login" ]; then printf '%s\n' "$HOME/.bash_login"
      else printf '%s\n' "$HOME/.profile"; fi ;;
    *) printf '%s\n' "$HOME/.profile" ;;
  esac
}

npm_global_writable() {
  [ -n "$1" ] || return 1
  if [ -e "$1/lib" ]; then [ -w "$1/lib" ] || return 1; else [ -w "$1" ] || return 1; fi
  [ ! -e "$1/bin" ] || [ -w "$1/bin" ]
}

# A folder on PATH for this and every later shell: at the front for Node.js,
# so that it wins over an older system one, else at the end.
add_to_path() {
  profile=$(profile_file)
  if [ "$2" = front ]; then
    line="export PATH=$(sh_quote "$1"):\"\$PATH\""
  else
    line="export PATH=\"\$PATH\":$(sh_quote "$1")"
  fi
  present=0
  if [ -f "$profile" ]; then
    while IFS= read -r l || [ -n "$l" ]; do
      if [ "$l" = "$line" ]; then present=1; fi
    done <"$profile"
  fi
  if [ "$present" = 0 ]; then
    printf '\n# Added by Corvane\n%s\n' "$line" >>"$profile"
    say "   Added $1 to your PATH." DarkGray
  fi
}

node_arch() {
  case $(uname -m) in
    x86_64 | amd64) echo x64 ;;
    aarch64 | arm64) echo arm64 ;;
    armv7l) echo armv7l ;;
    ppc64le) echo ppc64le ;;
    s390x) echo s390x ;;
    *) return 1 ;;
  esac
}

# The current Node.js LTS from the official Linux builds, for this user
# only: its SHA-256 checked against the release's checksum list before it is
# unpacked into NodeHome.
install_node() {
  curl=$(command -v curl 2>/dev/null) || fail "Installing Node.js needs curl, which isn't on this PC. Install curl, then click Install again."
  arch=$(node_arch) || fail "There's no official Node.js build for this machine ($(uname -m)). Install Node.js $NodeMin or newer, then click Install again."
  say "   Installing the current Node.js LTS into $NodeHome (no administrator rights needed)."
  mkdir -p "${NodeHome%/*}" || fail "Couldn't make the folder ${NodeHome%/*}."
  nwork=$(mktemp -d "${NodeHome%/*}/.corvane-node.XXXXXX") || fail "Couldn't make a temporary folder."
  fetch() {
    "$curl" --proto '=https' --proto-redir '=https' --tlsv1.2 -fsSL -o "$2" "$1"
  }
  say "   Looking up the current LTS release at $NodeDist" DarkGray
  if ! fetch "$NodeDist/index.tab" "$nwork/index.tab"; then
    rm -rf "$nwork"
    fail "Couldn't reach $NodeDist to find the current Node.js LTS."
  fi
  version=
  tab=$(printf '\t')
  while IFS=$tab read -r v _ files _ _ _ _ _ _ lts _; do
    case $v in v[0-9]*) ;; *) continue ;; esac
    case $v in *[!v0-9.]*) continue ;; esac
    case ,$files, in *,linux-$arch,*) ;; *) continue ;; esac
    if [ -n "$lts" ] && [ "$lts" != - ]; then
      version=$v
      break
    fi
  done <"$nwork/index.tab"
  if [ -z "$version" ]; then
    rm -rf "$nwork"
    fail "Couldn't find a Node.js LTS release for linux-$arch at $NodeDist."
  fi
  file=node-$version-linux-$arch.tar.gz
  say "   Downloading $file"
  if ! fetch "$NodeDist/$version/SHASUMS256.txt" "$nwork/SHASUMS256.txt" || ! fetch "$NodeDist/$version/$file" "$nwork/$file"; then
    rm -rf "$nwork"
    fail "Couldn't download Node.js $version from $NodeDist."
  fi
  expected=
  while read -r sum name; do
    if [ "$name" = "$file" ]; then expected=$sum; fi
  done <"$nwork/SHASUMS256.txt"
  actual=$(sha256sum "$nwork/$file")
  actual=${actual%%[!0-9a-f]*}
  say "   Checking its SHA-256 against the release's checksum list."
  if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
    rm -rf "$nwork"
    fail "The download of $file doesn't match the SHA-256 checksum the release lists. Nothing was installed."
  fi
  say "   Checksum matches." Green
  say "   Unpacking into $NodeHome"
  mkdir "$nwork/node" && tar -xzf "$nwork/$file" -C "$nwork/node" --strip-components=1 --no-same-owner ||
    { rm -rf "$nwork"; fail "Couldn't unpack $file."; }
  rm -rf "$NodeHome.old"
  if [ -e "$NodeHome" ]; then mv "$NodeHome" "$NodeHome.old"; fi
  mv "$nwork/node" "$NodeHome" || { rm -rf "$nwork"; fail "Couldn't move Node.js into $NodeHome."; }
  rm -rf "$NodeHome.old" "$nwork"
  add_to_path "$NodeHome/bin" front
  PATH=$NodeHome/bin:$PATH
  export PATH
}

printf '\n%s[1;38;5;105m>i  Installing %s%s[0m\n' "$ESC" "$Name" "$ESC"
say "    with $Source" DarkGray

if existing=$(find_bin); then
  say "    $Name is already installed: $existing" Green
  exit 0
fi

case $Method in
  npm)
    step "1. Node.js $NodeMin or newer"
    major=$(node_major)
    if [ "$major" -ge "$NodeMin" ]; then
      say "   Node.js $major found." Green
    else
      if [ "$major" -gt 0 ]; then
        say "   Node.js $major is too old for $Name." Yellow
      else
        say "   Node.js isn't installed." Yellow
      fi
      install_node
      major=$(node_major)
      if [ "$major" -lt "$NodeMin" ]; then
        if [ "$major" -eq 0 ]; then major=none; fi
        fail "Node.js $NodeMin or newer still isn't available (found: $major)."
      fi
      say "   Node.js $major installed." Green
    fi
    step "2. $Name"
    npm=$(command -v npm 2>/dev/null) || fail "npm wasn't found next to Node.js."
    prefix=$("$npm" prefix -g 2>/dev/null)
    prefix=${prefix%%"$NL"*}
    if npm_global_writable "$prefix"; then
      "$npm" install -g "$Package" --no-fund --no-audit --update-notifier=false
      code=$?
    else
      # No rights on the global folder: npm's user prefix instead of sudo.
      prefix=$HOME/.npm-global
      say "   npm's global folder isn't writable; installing into $prefix." DarkGray
      "$npm" install -g --prefix "$prefix" "$Package" --no-fund --no-audit --update-notifier=false
      code=$?
    fi
    if [ "$code" -ne 0 ]; then
      fail "npm couldn't install $Package (exit code $code). The lines above say why."
    fi
    if [ -n "$prefix" ]; then Dirs="$prefix/bin$NL$Dirs"; fi
    ;;
  script)
    step "1. $Name"
    curl=$(command -v curl 2>/dev/null) || fail "This needs curl, which isn't on this PC. Install curl, then click Install again."
    runner=$(command -v bash 2>/dev/null) || runner=/bin/sh
    work=$(mktemp -d) || fail "Couldn't make a temporary folder."
    # Only over HTTPS, redirects included; run once it has arrived whole.
    if "$curl" --proto '=https' --proto-redir '=https' --tlsv1.2 -fsSL -o "$work/install.sh" "$Package"; then
      "$runner" "$work/install.sh"
      code=$?
    else
      code=$?
    fi
    rm -rf "$work"
    if [ "$code" -ne 0 ] && ! find_bin >/dev/null; then
      fail "The official installer stopped with exit code $code. The lines above say why."
    fi
    ;;
esac

step "Checking it works"
path=$(find_bin) || fail "The installer finished, but the '$Bin' command can't be found."

dir=${path%/*}
on_path=0
old_ifs=$IFS
IFS=:
for entry in $PATH; do
  while [ "${entry%/}" != "$entry" ]; do entry=${entry%/}; done
  if [ "$entry" = "$dir" ]; then on_path=1; fi
done
IFS=$old_ifs
if [ "$on_path" = 0 ]; then
  add_to_path "$dir" end
  PATH=$PATH:$dir
  export PATH
fi

# The version, within a time limit: a program that waits for input must not
# hang the pane. timeout ends the program's whole process group (TERM, then
# KILL), and only the program writes into the folder, so once timeout has
# returned the folder can go.
work=$(mktemp -d) || fail "Couldn't make a temporary folder."
timeout -k 5 "$VersionWait" "$path" --version </dev/null >"$work/out" 2>&1
case $? in
  124 | 137)
    rm -rf "$work"
    fail "'$Bin --version' didn't answer within a minute."
    ;;
esac
# The version is the first line that carries a version number, so a warning
# the program prints before it does not stand in for it; without one, the
# first lines as they came.
out=
ver=
n=0
while [ "$n" -lt 50 ] && IFS= read -r l; do
  if [ "$n" -lt 3 ]; then out="$out$l$NL"; fi
  if [ -z "$ver" ]; then
    case $l in *[0-9].[0-9]*) ver=$l ;; esac
  fi
  n=$((n + 1))
done <"$work/out"
rm -rf "$work"
if [ -n "$ver" ]; then out=$ver; fi
out=${out#"${out%%[![:space:]]*}"}
out=${out%"${out##*[![:space:]]}"}
if [ -z "$out" ]; then
  fail "'$Bin --version' printed nothing."
fi

printf '\n'
say "OK $Name is installed: $out" Green
say "   $path" DarkGray
if [ -n "$Note" ]; then
  say "   $Note" Yellow
fi
exit 0
)SH";

}  // namespace

// Built on the first call, thread-safely by the language's rule for function-local statics, and
// never changed afterwards. Fields follow InstallRecipe's order: id, name, bin, method, source,
// package, node_min, dirs, docs, note. Script recipes carry node_min 0 because only the npm branch
// of the installer reads NodeMin. An empty note prints nothing at the end of the install.
const std::vector<InstallRecipe>& install_recipes() {
  // clang-format off
  static const std::vector<InstallRecipe> recipes = {
      {"claude", "Claude Code", "claude", "script", "Anthropic's official installer (claude.ai/install.sh)",
       "https://claude.ai/install.sh", 0, {"~/.local/bin"}, "https://code.claude.com/docs/en/setup", ""},
      {"codex", "Codex", "codex", "npm", "npm (@openai/codex), OpenAI's official package", "@openai/codex", 18,
       {kNpmUserBin, kUserNodeBin}, "https://developers.openai.com/codex/cli", ""},
      {"gemini", "Gemini CLI", "gemini", "npm", "npm (@google/gemini-cli), Google's official package",
       "@google/gemini-cli", 20, {kNpmUserBin, kUserNodeBin}, "https://geminicli.com/docs/get-started/installation/", ""},
      {"antigravity", "Antigravity", "agy", "script",
       "Google's official installer (antigravity.google/cli/install.sh)", "https://antigravity.google/cli/install.sh",
       0, {"$XDG_DATA_HOME/agy/bin"}, "https://antigravity.google/docs/cli/install", ""},
      {"opencode", "OpenCode", "opencode", "npm", "npm (opencode-ai), the official package", "opencode-ai", 18,
       {kNpmUserBin, kUserNodeBin}, "https://opencode.ai/docs", ""},
      {"copilot", "Copilot CLI", "copilot", "npm", "npm (@github/copilot), GitHub's official package",
       "@github/copilot", 22, {kNpmUserBin, kUserNodeBin},
       "https://docs.github.com/en/copilot/how-tos/copilot-cli/install-copilot-cli",
       "Copilot CLI needs an active GitHub Copilot subscription."},
      {"cursor", "Cursor Agent", "cursor-agent", "script", "Cursor's official installer (cursor.com/install)",
       "https://cursor.com/install", 0, {"~/.local/bin"}, "https://cursor.com/docs/cli/installation", ""},
      {"qwen", "Qwen Code", "qwen", "npm", "npm (@qwen-code/qwen-code), the official package",
       "@qwen-code/qwen-code@latest", 22, {kNpmUserBin, kUserNodeBin}, "https://github.com/QwenLM/qwen-code", ""},
      {"pi", "Pi", "pi", "script", "Pi's official installer (pi.dev/install.sh)", "https://pi.dev/install.sh", 0,
       {"~/.npm-global/bin", "~/.local/bin"}, "https://pi.dev", "Run /login in Pi to pick a model."},
      {"amp", "Amp", "amp", "npm", "npm (@sourcegraph/amp), Sourcegraph's official package", "@sourcegraph/amp",
       18, {kNpmUserBin, kUserNodeBin}, "https://ampcode.com/manual", ""},
      {"droid", "Droid", "droid", "script", "Factory's official installer (app.factory.ai/cli)",
       "https://app.factory.ai/cli", 0, {"~/.local/bin", "~/.factory/bin"},
       "https://docs.factory.ai/cli/getting-started/quickstart",
       "Droid asks you to sign in to a (free) Factory account the first time."},
      {"kimi", "Kimi Code", "kimi", "script", "Moonshot AI's official installer (code.kimi.com)",
       "https://code.kimi.com/kimi-code/install.sh", 0, {"~/.local/bin"},
       "https://www.kimi.com/code/docs/en/kimi-code-cli/guides/getting-started.html", ""},
      {"kiro", "Kiro CLI", "kiro-cli", "script", "Kiro's official installer (cli.kiro.dev/install)",
       "https://cli.kiro.dev/install", 0, {"~/.local/bin"}, "https://kiro.dev/docs/cli/installation/", ""},
      {"cline", "Cline", "cline", "npm", "npm (cline), Cline's official package", "cline", 20,
       {kNpmUserBin, kUserNodeBin}, "https://docs.cline.bot/cline-cli/installation", ""},
      {"kilo", "Kilo Code", "kilo", "npm", "npm (@kilocode/cli), Kilo's official package", "@kilocode/cli", 18,
       {kNpmUserBin, kUserNodeBin}, "https://kilocode.ai/docs/cli", ""},
      {"auggie", "Auggie", "auggie", "npm", "npm (@augmentcode/auggie), Augment's official package",
       "@augmentcode/auggie", 22, {kNpmUserBin, kUserNodeBin},
       "https://docs.augmentcode.com/cli/setup-auggie/install-auggie-cli", ""},
      {"crush", "Crush", "crush", "npm", "npm (@charmland/crush), Charm's official package", "@charmland/crush", 18,
       {kNpmUserBin, kUserNodeBin}, "https://github.com/charmbracelet/crush#installation", ""},
      {"aider", "Aider", "aider", "script", "Aider's official installer (aider.chat/install.sh)",
       "https://aider.chat/install.sh", 0, {"~/.local/bin"}, "https://aider.chat/docs/install.html", ""},
      {"ollama", "Ollama", "ollama", "script", "Ollama's official installer (ollama.com/install.sh)",
       "https://ollama.com/install.sh", 0, {"/usr/local/bin"}, "https://ollama.com/download/linux",
       "Ollama runs in the background. Pull a model next: Settings \u2192 Models \u2192 Local models."},
  };
  // clang-format on
  return recipes;
}

// Linear scan in table order. An unknown id, including an empty one, gives nullptr, so callers
// must check the result before dereferencing it.
const InstallRecipe* install_recipe(std::string_view id) {
  for (const auto& r : install_recipes())
    if (r.id == id) return &r;
  return nullptr;
}

// The bare script without the variable block; install_script is what a pane actually runs.
std::string_view installer_script() { return kInstaller; }

// Copies the string under the lock, so the caller keeps a stable value even if a test swaps the
// override meanwhile.
std::string node_dist() {
  std::lock_guard g(node_dist_lock);
  // The default has no trailing slash; the script appends "/index.tab" and "/<version>/..." to
  // whatever base this returns.
  return node_dist_override.value_or(std::string(kNodeDist));
}

// Passing std::nullopt clears the override, so node_dist falls back to kNodeDist.
void set_node_dist_for_tests(std::optional<std::string> base) {
  std::lock_guard g(node_dist_lock);
  node_dist_override = std::move(base);
}

std::string install_script(const InstallRecipe& r) {
  // Read once, so every folder in this script is expanded against the same context, NodeHome
  // included.
  auto ctx = detection_context();
  std::string dirs;
  // Folders reach the script joined by single line breaks, matching find_bin's IFS of one line
  // break. For example, /a/bin and /b/bin give "/a/bin\n/b/bin", and no folders give an empty
  // Dirs.
  for (auto d : r.dirs) {
    auto expanded = expand_dir(d, ctx);
    // A folder that can't be expanded is left out, so the script never searches it.
    if (!expanded) continue;
    // The separator goes only between entries, so Dirs never starts or ends with an empty line.
    if (!dirs.empty()) dirs += "\n";
    dirs += expanded->string();
  }
  std::string s;
  s += "Name=" + sh_quote(r.name);
  s += "\nBin=" + sh_quote(r.bin);
  s += "\nMethod=" + sh_quote(r.method);
  s += "\nSource=" + sh_quote(r.source);
  s += "\nPackage=" + sh_quote(r.package);
  // Left unquoted because it is a decimal number, which the script compares with -ge and -lt.
  s += "\nNodeMin=" + std::to_string(r.node_min);
  // The line breaks inside must survive quoting, since the script splits Dirs on them.
  s += "\nDirs=" + sh_quote(dirs);
  s += "\nDocs=" + sh_quote(r.docs);
  s += "\nNote=" + sh_quote(r.note);
  // Read when the script is built, so a test override applies only to scripts built after it is
  // set.
  s += "\nNodeDist=" + sh_quote(node_dist());
  // When the user Node folder can't be expanded this falls back to /nonexistent, so the script's
  // Node.js install fails when it tries to create its folder.
  s += "\nNodeHome=" + sh_quote(expand_dir(kUserNodeDir, ctx).value_or(fs::path("/nonexistent")).string());
  // kInstaller begins with a line break, which ends the NodeHome assignment. Appending it last
  // means every variable is set before the script's first command runs.
  s += kInstaller;
  return s;
}

}  // namespace corvane
