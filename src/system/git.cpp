/*
 * Runs git as a child process in a given folder and turns the outcome into results. Every run puts
 * the pinned options and "-C dir" before the caller's arguments. Any failure becomes a message
 * through git_error, which checks the folder first and then matches known git texts. The public
 * wrappers differ only in what they hand to run: a size limit, an output sink, a changed
 * environment, input on stdin, or an exit code read as an answer. GitPending starts git on another
 * thread at once and holds back its stdin until finish supplies it.
 */
#include "system/git.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "env/environment.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "system/text.h"

namespace corvane {
namespace {

// A line of git's error longer than this repeats something it was given (a
// branch name, a path): the line keeps its start and end.
constexpr size_t kGitErrorLineChars = 300;

// True as soon as any part occurs anywhere in text; an empty list of parts gives false.
bool has_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

// "unable to read <object id>": an object of the repository, not a file.
bool unreadable_object(std::string_view text) {
  constexpr std::string_view kUnable = "unable to read ";
  // Every occurrence is tried, searching again from one past the last, so an earlier "unable to
  // read" followed by a file name doesn't hide a later one followed by an object id.
  for (size_t at = text.find(kUnable); at != std::string_view::npos; at = text.find(kUnable, at + 1)) {
    std::string_view id = text.substr(at + kUnable.size());
    size_t hex = 0;
    while (hex < id.size() && std::isxdigit(static_cast<unsigned char>(id[hex]))) ++hex;
    // Forty hex digits is the length of a full SHA-1 object id, and a 64-digit id also passes;
    // "unable to read abc.txt" stops at 3 and is left to the other checks.
    if (hex >= 40) return true;
  }
  return false;
}

// git's error in the user's words: where it is about the folder itself or a
// cause the user can act on, said so; otherwise git's messages without its
// "fatal:" and "error:" marks, progress lines and hints.
std::string git_error(const std::string& dir, std::string_view err) {
  // A folder that is missing or not a folder explains whatever git wrote, so that message wins
  // over git's own text.
  if (auto problem = folder_problem(dir)) return *problem;
  std::string text(trim(utf8_lossy(err)));
  const std::string repo = "\u201C" + shown_input(dir) + "\u201D";
  if (text.starts_with("fatal: not a git repository")) return repo + " is not a git repository.";
  if (unreadable_object(text) ||
      has_any(text, {"bad object", "not a valid branch point", "bad tree", "invalid object", "is corrupt",
                     "corrupt loose", "Could not parse object", "does not point to a valid object", "missing blob",
                     "missing tree", "loose object"}))
    return "the repository " + repo +
           " is damaged: a commit or file it records is missing or unreadable (git fsck tells which)";
  if (text.find("not a valid object name: 'HEAD'") != std::string::npos)
    return "the repository " + repo + " has no commit yet";
  if (text.find("dubious ownership") != std::string::npos)
    return "git won't work in " + repo + " because it belongs to another user";
  if (text.find(".lock': File exists") != std::string::npos)
    return "another git program is working in " + repo + "; try again once it has finished";
  // Marked lines win: "warning: x\nfatal: y" gives just "y". Unmarked lines, minus hints and
  // blanks, are used only when nothing is marked; if only hints remain, the message is empty.
  std::vector<std::string_view> marked, other;
  for (auto line : split_lines(text)) {
    if (line.starts_with("fatal: ")) marked.push_back(line.substr(7));
    else if (line.starts_with("error: ")) marked.push_back(line.substr(7));
    else if (!line.starts_with("hint: ") && !trim(line).empty()) other.push_back(line);
  }
  std::string out;
  for (auto line : marked.empty() ? other : marked) {
    if (!out.empty()) out += '\n';
    out += shortened(line, kGitErrorLineChars);
  }
  return out;
}

// exit_code: where git's exit code goes; a non-zero one is then an answer,
// not an error, unless git wrote an error.
Result<std::string> run(const std::string& dir, const std::vector<std::string>& args,
                        std::optional<std::vector<std::string>> env, bool trim_output,
                        std::function<void(std::string_view)> sink = nullptr,
                        std::function<std::string()> input = nullptr, int* exit_code = nullptr,
                        std::optional<size_t> limit = std::nullopt, bool* cut = nullptr) {
  platform::ProcessOptions o;
  o.out_limit = limit;
  o.on_out = std::move(sink);
  o.stdin_later = std::move(input);
  // The pinned -c options and -C must come before the subcommand in args, since git reads them
  // only as global options. The folder is its own argv element, so spaces in it need no quoting.
  o.argv = {"git"};
  const auto& pinned = git_pinned_options();
  o.argv.insert(o.argv.end(), pinned.begin(), pinned.end());
  o.argv.push_back("-C");
  o.argv.push_back(dir);
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = std::move(env);
  auto r = platform::run_process(o);
  if (!r) {
    // The runner says "failed to start git: <why>".
    std::string_view text = r.error();
    // Only the text after the first ": " is compared, so "failed to start git: Argument list too
    // long" matches os_error_text(E2BIG).
    if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    // git is there; what it was given is more than the system passes on.
    if (text == platform::os_error_text(E2BIG)) {
      size_t longest = dir.size();
      // The longest of dir and args is the one reported, e.g. a 200000-character branch name gives
      // "(200000 characters)".
      for (const auto& a : args) longest = std::max(longest, a.size());
      return fail("a path or name is too long for git (" + std::to_string(longest) + " characters)");
    }
    if (text == platform::os_error_text(ENOENT)) return fail(std::string(kGitMissing));
    return fail("git couldn't be started: " + std::string(text));
  }
  // Output over the limit ends as an empty success without looking at the exit code; only the cut
  // flag tells the two apart.
  if (r->cut) {
    if (cut) *cut = true;
    return std::string();
  }
  if (exit_code) {
    *exit_code = r->exit_code;
    // With exit_code asked for, a non-zero exit with blank stderr is a plain answer; git
    // check-ignore exits 1 this way when no name is ignored.
    if (r->exit_code != 0 && !trim(r->err).empty()) return fail(git_error(dir, r->err));
  } else if (r->exit_code != 0) {
    return fail(git_error(dir, r->err));
  }
  // Output is made valid UTF-8 before any trimming.
  std::string out = utf8_lossy(r->out);
  if (trim_output) return std::string(trim(out));
  return out;
}

}  // namespace

std::optional<std::string> folder_problem(const std::string& dir) {
  auto meta = platform::stat_path(dir, true);
  // Only a path that is a folder counts as no problem; everything else falls through to a message
  // naming it.
  if (meta && meta->dir) return std::nullopt;
  const std::string named = "\u201C" + shown_input(dir) + "\u201D";
  if (meta) return named + " is not a folder.";
  if (meta.error() == ENOENT) return "The folder " + named + " doesn't exist.";
  return "Couldn't open the folder " + named + ": " + platform::file_error_text(meta.error());
}

const std::vector<std::string>& git_pinned_options() {
  // Built once on first use; C++ makes the initialisation of a local static happen once even with
  // concurrent callers. These settings keep the user's git config from changing colour, quoting,
  // diff prefixes, context lines or rename detection in the output.
  static const std::vector<std::string> options = [] {
    std::vector<std::string> o = {"--no-optional-locks"};
    for (const char* setting : {
             "core.fsmonitor=false",
             "core.quotepath=false",
             "color.ui=false",
             "color.diff=false",
             "color.status=false",
             "diff.noprefix=false",
             "diff.mnemonicPrefix=false",
             "diff.srcPrefix=a/",
             "diff.dstPrefix=b/",
             "diff.relative=false",
             "diff.context=3",
             "diff.interHunkContext=0",
             "diff.suppressBlankEmpty=false",
             "diff.renames=true",
             "status.renames=true",
             "status.showUntrackedFiles=normal",
         }) {
      o.push_back("-c");
      o.push_back(setting);
    }
    return o;
  }();
  return options;
}

Result<std::string> git_run(const std::string& dir, const std::vector<std::string>& args) {
  return run(dir, args, std::nullopt, false);
}

Result<std::optional<std::string>> git_run_bounded(const std::string& dir, const std::vector<std::string>& args,
                                                   size_t limit) {
  bool cut = false;
  auto r = run(dir, args, std::nullopt, false, nullptr, nullptr, nullptr, limit, &cut);
  if (!r) return fail(r.error());
  // nullopt means git's output went over the limit; an error from git stays an error.
  if (cut) return std::nullopt;
  return std::move(*r);
}

Result<void> git_run_stream(const std::string& dir, const std::vector<std::string>& args,
                            std::function<void(std::string_view)> sink) {
  auto r = run(dir, args, std::nullopt, false, std::move(sink));
  if (!r) return fail(r.error());
  return {};
}

Result<std::string> git_run_env(const std::string& dir, const std::vector<std::string>& args, const GitEnv& env) {
  std::vector<std::string> child = own_environment();
  // Each given variable replaces every inherited entry of that name. For example, with an
  // inherited GIT_DIR=/a and GIT_DIR=/b given, the child gets only GIT_DIR=/b. The output is
  // trimmed.
  for (const auto& [name, value] : env) {
    std::string prefix = name + "=";
    std::erase_if(child, [&](const std::string& kv) { return kv.starts_with(prefix); });
    child.push_back(prefix + value);
  }
  return run(dir, args, std::move(child), true);
}

Result<bool> git_ignores_any(const std::string& dir, const std::vector<std::string>& names) {
  std::string input;
  // Names are NUL-terminated to match -z, so names holding newlines pass intact.
  for (const auto& name : names) input.append(name).push_back('\0');
  int code = -1;
  auto out = run(
      dir, {"check-ignore", "--no-index", "-z", "--stdin"}, std::nullopt, false, nullptr,
      [&input] { return std::move(input); }, &code);
  if (!out) return fail(out.error());
  // 0: some are ignored; 1: none is.
  if (code != 0 && code != 1) return fail("git check-ignore failed");
  return code == 0;
}

GitPending::GitPending(const std::string& dir, std::vector<std::string> args) {
  // The future is moved into the task, so git starts at once. Its stdin callback then blocks on
  // that future until finish sets it.
  done_ = std::async(std::launch::async, [input = input_.get_future(), dir, args = std::move(args)]() mutable {
    return run(dir, args, std::nullopt, true, nullptr, [&input] { return input.get(); });
  });
}

GitPending::~GitPending() {
  // Feeds empty input so the task waiting on it can finish; its result is dropped.
  if (!fed_) (void)finish({});
}

Result<std::string> GitPending::finish(std::string input) {
  // A second call fails here instead of setting the promise twice, which would throw
  // std::future_error.
  if (fed_) return fail("git was already given its input");
  fed_ = true;
  input_.set_value(std::move(input));
  // Blocks until the task has finished with git and returns its result.
  return done_.get();
}

}  // namespace corvane
