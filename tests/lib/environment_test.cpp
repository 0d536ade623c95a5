/*
 * Checks how a child-process environment is built: PATH merged from system text, user files, a
 * login shell and the program's own variables; variable order and expansion; inherited names to
 * drop; and program lookup along search folders. Most tests feed build_system_environment explicit
 * EnvironmentSources, while system_environment() is driven through a fake login shell named by
 * SHELL.
 */
#include "env/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;

// Each built environment must end with PATH, so the last pair is taken as the merged PATH and any
// other last name fails the calling test.
std::string path_of(const SystemEnvironment& env) {
  EXPECT_EQ(env.vars.back().first, "PATH");
  return env.vars.back().second;
}

TEST(SystemEnvironment, PathMerge) {
  struct Case {
    std::string system_file;
    std::vector<std::string> user_files;
    std::optional<std::string> login;
    std::string expect;
  } cases[] = {
      // The user's folders first, /etc/environment's after them.
      {"PATH=/a:/b\n", {"PATH=/c\n"}, std::nullopt, "/c:/a:/b"},
      {"PATH=/a:/b\n", {}, std::nullopt, "/a:/b"},
      {"", {"PATH=/c\n"}, std::nullopt, "/c"},
      {"", {}, std::nullopt, "/own/bin"},
      {"PATH=/a\n", {"PATH=/c\n"}, "/login/bin:/usr/bin", "/login/bin:/usr/bin:/a"},
      {"", {}, "/login/bin", "/login/bin"},
      {"PATH=\"/q/a:/q/b\"\n", {}, std::nullopt, "/q/a:/q/b"},
  };
  for (const auto& c : cases) {
    // The last member is the process's own NAME=value list; its PATH=/own/bin is used only when
    // nothing else gives one. A login PATH displaces the user files' PATH: the fifth case yields
    // /login/bin:/usr/bin followed by the system /a, and /c is gone. The last case shows
    // surrounding double quotes being stripped.
    EnvironmentSources src{c.system_file, c.user_files, c.login, {"PATH=/own/bin", "HOME=/h"}};
    EXPECT_EQ(path_of(build_system_environment(src)), c.expect) << c.system_file;
  }
}

// The login shell's PATH: a start-up that ran out of time once (a busy
// machine) is tried again at the next need; one that keeps hanging keeps the
// PATH read last and is not started again at every need.
TEST(SystemEnvironment, LoginShellThatRanOutOfTimeIsAskedAgain) {
  test::TempDir root;
  const std::string log = (root / "runs").string(), hang = (root / "hang").string();
  // Each start logs a line, so n is the run's number; run 1, and any run while the hang file
  // exists, sleeps past the program's wait. Other runs print a NUL byte, then the environment
  // NUL-separated with /from/login/n leading PATH, so each answer names the run that gave it.
  test::write_script(root / "shell", "echo run >>'" + log + "'\nn=$(wc -l <'" + log + "')\n" +
                                         "if [ $n -eq 1 ] || [ -e '" + hang + "' ]; then sleep 60; fi\n" +
                                         "printf '\\000'; PATH=/from/login/$n:/usr/bin:/bin exec env -0\n");
  test::ScopedEnv home{"HOME", (root / "home").string()};
  test::ScopedEnv shell{"SHELL", (root / "shell").string()};
  // Counts starts by the newlines in the log; a missing log means no start yet.
  auto runs = [&] {
    std::string text = fs::exists(log) ? test::read_file(log) : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  auto login = [] {
    std::string p = path_of(system_environment());
    return p.substr(0, p.find(':'));
  };
  EXPECT_FALSE(login().starts_with("/from/login")) << "the first start hangs";
  // Run 2 is the retry after run 1 timed out; the next call starts nothing, so the answer is kept
  // and the count stays 2.
  EXPECT_EQ(login(), "/from/login/2");
  EXPECT_EQ(login(), "/from/login/2");
  EXPECT_EQ(runs(), 2);

  // From here every start hangs. After .profile changes, the next call starts run 3; its timeout
  // earns one retry (run 4); after two timeouts in a row no start follows, and the PATH of run 2
  // is still served.
  test::write_file(hang, "");
  test::write_file(root / "home/.profile", "# changed\n");
  EXPECT_EQ(login(), "/from/login/2");
  EXPECT_EQ(login(), "/from/login/2");
  EXPECT_EQ(runs(), 4);
  EXPECT_EQ(login(), "/from/login/2");
  EXPECT_EQ(runs(), 4);
}

TEST(SystemEnvironment, VariablesInOrderUserAfterSystem) {
  EnvironmentSources src;
  // Comments, blank lines and lines without = are skipped; duplicate names stay in order rather
  // than merged, system file first.
  src.system_file = "# comment\nLANG=C.UTF-8\nEDITOR=vi\n  \nnot a line\n";
  // ${HOME} comes from own, $EDITOR from the latest value set before it (nano), and the unknown
  // $XDG_X stays as written.
  src.user_files = {"EDITOR=nano\nBIN=${HOME}/bin:$XDG_X\n", "LATER=$EDITOR-2\n"};
  src.own = {"HOME=/home/u", "PATH=/usr/bin"};
  auto env = build_system_environment(src);
  std::vector<std::pair<std::string, std::string>> expect = {{"LANG", "C.UTF-8"}, {"EDITOR", "vi"},
                                                             {"EDITOR", "nano"},  {"BIN", "/home/u/bin:$XDG_X"},
                                                             {"LATER", "nano-2"}, {"PATH", "/usr/bin"}};
  EXPECT_EQ(env.vars, expect);
}

TEST(SystemEnvironment, DropList) {
  // The result keeps input order; two names that only begin like dropped ones stay, as do HOME and
  // PATH, so matching is not by prefix.
  std::vector<std::string> own = {
      "wt_session=1",   "VSCODE_PID=2", "Claude_Code_Session_Id=3", "VSCODE=4",          "CLAUDE_CODE_USE_FOO=5",
      "TERM_PROGRAM=x", "NO_COLOR=1",   "CORVANE_PANE_ID=7",        "KITTY_WINDOW_ID=1", "HOME=/h",
      "PATH=/bin"};
  EXPECT_EQ(inherited_vars_to_drop(own),
            (std::vector<std::string>{"wt_session", "VSCODE_PID", "Claude_Code_Session_Id", "TERM_PROGRAM", "NO_COLOR",
                                      "CORVANE_PANE_ID", "KITTY_WINDOW_ID"}));
}

TEST(SystemEnvironment, ChildEnvironmentAppliesRemovalsAndLaterValues) {
  test::ScopedEnv a("NO_COLOR", "1");
  test::ScopedEnv b("CORVANE_TEST_KEEP", "yes");
  SystemEnvironment env;
  env.vars = {{"EDITOR", "vi"}, {"EDITOR", "nano"}, {"PATH", "/fresh"}};
  env.remove = {"NO_COLOR"};
  // The process's own variables are inherited, the later of two EDITOR values wins, NO_COLOR is
  // removed though the process has it, and the TERM pair is added.
  auto child = child_environment(env, {{"TERM", "xterm-256color"}});
  auto has = [&](const std::string& e) { return std::find(child.begin(), child.end(), e) != child.end(); };
  EXPECT_TRUE(has("EDITOR=nano"));
  EXPECT_FALSE(has("EDITOR=vi"));
  EXPECT_TRUE(has("PATH=/fresh"));
  EXPECT_TRUE(has("TERM=xterm-256color"));
  EXPECT_TRUE(has("CORVANE_TEST_KEEP=yes"));
  for (const auto& e : child) EXPECT_FALSE(e.starts_with("NO_COLOR=")) << e;
}

TEST(FindProgram, DirectoryOrderAndFileKinds) {
  test::TempDir d;
  auto make_exec = [&](const std::string& rel) {
    test::write_file(d / rel, "#!/bin/sh\n");
    chmod((d / rel).c_str(), 0755);
  };
  make_exec("one/tool");
  make_exec("two/tool");
  test::write_file(d / "one/plain", "not executable");
  make_exec("two/plain");
  fs::create_directories(d / "one/dirname");
  make_exec("two/dirname");
  fs::create_symlink(d / "two/tool", d / "one/linked");
  // The empty entry between the colons is skipped, and one is listed once though it is also passed
  // as the second argument.
  auto dirs = search_dirs((d / "one").string() + "::" + (d / "two").string(), (d / "one").string());
  EXPECT_EQ(dirs, (std::vector<std::string>{(d / "one").string(), (d / "two").string()}));
  // The first folder wins; a non-executable file or a directory of that name is passed over for
  // two's program; a link is returned as its own path; a name with a path part is refused.
  EXPECT_EQ(find_program_in("tool", dirs), d / "one/tool");
  EXPECT_EQ(find_program_in("plain", dirs), d / "two/plain");
  EXPECT_EQ(find_program_in("dirname", dirs), d / "two/dirname");
  EXPECT_EQ(find_program_in("linked", dirs), d / "one/linked");
  EXPECT_EQ(find_program_in("missing", dirs), std::nullopt);
  EXPECT_EQ(find_program_in("../two/tool", dirs), std::nullopt);
}

TEST(ExpandEnv, KnownNamesOnly) {
  test::ScopedEnv h("CORVANE_T_HOME", "/home/u");
  test::ScopedEnv u("CORVANE_T_UNSET", std::nullopt);
  EXPECT_EQ(expand_env("$CORVANE_T_HOME/bin"), "/home/u/bin");
  EXPECT_EQ(expand_env("${CORVANE_T_HOME}x"), "/home/ux");
  // Unset names, a lone $ and an unclosed ${ are left exactly as written.
  EXPECT_EQ(expand_env("$CORVANE_T_UNSET/a ${CORVANE_T_UNSET} $ ${"), "$CORVANE_T_UNSET/a ${CORVANE_T_UNSET} $ ${");
  // Case is ignored but length is not, so a trailing space makes the names differ.
  EXPECT_TRUE(eq_ignore_case("Path", "PATH"));
  EXPECT_FALSE(eq_ignore_case("Path", "PATH "));
}

}  // namespace
}  // namespace corvane
