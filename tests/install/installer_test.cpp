/*
 * Runs each generated install script under /bin/sh in a sandbox of stub programs and real tool
 * links, then checks the exit code, the transcript, the calls the stubs logged and the files left
 * in home and tmp. The Installer fixture builds that sandbox afresh for each test. node(), npm()
 * and vendor_curl() write the stubs, and run() fetches a recipe's script, may shorten its version
 * wait, runs it and strips colour codes. heading() and failure() rebuild the exact text the
 * scripts print, so tests can compare whole transcripts or their endings. The last test checks the
 * script's variable block, the recipe list and the spawn spec without running anything.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "install/install.h"
#include "platform/process.h"
#include "pty/spawn_request.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The search resumes one past each match, so overlapping matches count: "aaa" holds "aa" twice.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A machine of its own: stub programs, the few tools the script uses, a
// home folder; nothing else is on PATH.
struct Installer : ::testing::Test {
  // Every path below lies under this folder, so each test starts with empty stubs, home, tmp and
  // log.
  TempDir root;
  fs::path stubs = root / "stubs";
  fs::path tools = root / "tools";
  fs::path home = root / "home";
  fs::path tmp = root / "tmp";
  fs::path log = root / "calls.log";
  // Declared after home so that home is built first. install_script reads HOME from this process
  // (the recipe test shows it in Dirs), so the script and the test agree on the home folder.
  ScopedEnv home_env{"HOME", home.string()};

  void SetUp() override {
    fs::create_directories(stubs);
    fs::create_directories(tools);
    fs::create_directories(home);
    fs::create_directories(tmp);
    // PATH holds only stubs and tools, so any tool the script needs beyond these looks absent. A
    // tool missing on the machine stops SetUp with its name.
    for (const char* tool : {"mktemp", "rm", "sleep", "timeout", "id", "mkdir", "chmod", "cat", "uname", "tar", "gzip",
                             "sha256sum", "mv"}) {
      auto p = platform::resolve_program(tool, std::nullopt);
      ASSERT_TRUE(p) << tool;
      fs::create_symlink(*p, tools / tool);
    }
  }

  // The script reads the major number from this, as "v20.11.1" gives "Node.js 20 found".
  void node(const std::string& version) { test::write_script(stubs / "node", "echo " + version + "\n"); }

  // npm that logs its calls and installs a program answering `version`.
  void npm(const std::string& global_prefix, int exit_code = 0,
           const std::string& version_body = "echo 'codex-cli 1.2.3'") {
    write_file(root / "codex-program", "#!/bin/sh\n" + version_body + "\n");
    // The stub logs every call. `npm prefix` answers global_prefix and exits. Otherwise it takes
    // the value after the last --prefix, or the global prefix, and exits with exit_code before
    // touching anything when that is non-zero. On success it copies codex-program to
    // prefix/bin/codex.
    test::write_script(stubs / "npm", "echo \"npm $*\" >>'" + log.string() + "'\n" + "case $1 in prefix) echo '" +
                                          global_prefix + "'; exit 0 ;; esac\n" + "prefix='" + global_prefix + "'\n" +
                                          "while [ $# -gt 0 ]; do [ \"$1\" = --prefix ] && prefix=$2; shift; done\n" +
                                          "[ " + std::to_string(exit_code) + " = 0 ] || exit " +
                                          std::to_string(exit_code) + "\nmkdir -p \"$prefix/bin\"\ncat '" +
                                          (root / "codex-program").string() +
                                          "' >\"$prefix/bin/codex\"\nchmod +x \"$prefix/bin/codex\"\n");
  }

  struct Run {
    int code;
    std::string transcript;
    double seconds;
  };
  Run run(const std::string& id, int version_wait = 60) {
    const InstallRecipe* r = install_recipe(id);
    EXPECT_TRUE(r);
    std::string script = install_script(*r);
    if (version_wait != 60) {
      // 14 is the length of "VersionWait=60", so the whole assignment is replaced.
      auto at = script.find("VersionWait=60");
      EXPECT_NE(at, std::string::npos);
      script.replace(at, 14, "VersionWait=" + std::to_string(version_wait));
    }
    platform::ProcessOptions o;
    // The trailing argument becomes $0 inside the `sh -c` script.
    o.argv = {"/bin/sh", "-c", script, "corvane-install"};
    // The environment is replaced, not added to. TMPDIR points at tmp so that the emptiness check
    // below sees every temporary file the script made.
    o.env = std::vector<std::string>{"PATH=" + stubs.string() + ":" + tools.string(), "HOME=" + home.string(),
                                     "SHELL=/bin/bash", "LANG=C.UTF-8", "TMPDIR=" + tmp.string()};
    o.cwd = root.path();
    o.timeout = std::chrono::seconds(60);
    auto start = std::chrono::steady_clock::now();
    auto out = platform::run_process(o);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(out);
    // Whatever way it ends, the installer leaves nothing in the temporary folder.
    EXPECT_TRUE(fs::is_empty(tmp)) << id;
    // Removes SGR colour sequences (ESC, '[', digits or semicolons, 'm'). Stdout comes before
    // stderr rather than interleaved with it.
    std::string text = std::regex_replace(out->out + out->err, std::regex("\x1b\\[[0-9;]*m"), "");
    return {out->exit_code, text, seconds};
  }

  std::string heading(const std::string& name, const std::string& source) {
    return "\n>i  Installing " + name + "\n    with " + source + "\n";
  }
  // Every failing run ends with this block, so failure tests compare only the transcript's ending.
  std::string failure(const std::string& reason, const std::string& docs) {
    return "\nx  " + reason + "\n   Manual steps: " + docs + "\n   Close this tab when you're done reading.\n";
  }
};

TEST_F(Installer, AlreadyInstalledEndsAtOnce) {
  test::write_script(stubs / "claude", "exit 0\n");
  // No log file afterwards proves that curl was never called once the program was found.
  test::write_script(stubs / "curl", "echo curl >>'" + log.string() + "'\n");
  auto r = run("claude");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.transcript, heading("Claude Code", "Anthropic's official installer (claude.ai/install.sh)") +
                              "    Claude Code is already installed: " + (stubs / "claude").string() + "\n");
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Installer, NpmIntoTheUserPrefixAddsThePathLineOnce) {
  node("v20.11.1");
  npm("/nonexistent/global");  // not writable: the user prefix instead
  fs::path bin = home / ".npm-global/bin";
  auto r = run("codex");
  EXPECT_EQ(r.code, 0) << r.transcript;
  EXPECT_EQ(r.transcript, heading("Codex", "npm (@openai/codex), OpenAI's official package") +
                              "\n1. Node.js 18 or newer\n   Node.js 20 found.\n\n2. Codex\n"
                              "   npm's global folder isn't writable; installing into " +
                              (home / ".npm-global").string() + ".\n\nChecking it works\n   Added " + bin.string() +
                              " to your PATH.\n\nOK Codex is installed: codex-cli 1.2.3\n   " +
                              (bin / "codex").string() + "\n");
  // npm is first asked for its global prefix, and only then is the install run with --prefix set
  // to the user folder.
  EXPECT_EQ(read_file(log), "npm prefix -g\nnpm install -g --prefix " + (home / ".npm-global").string() +
                                " @openai/codex --no-fund --no-audit --update-notifier=false\n");
  std::string line = "export PATH=\"$PATH\":'" + bin.string() + "'";
  // Counting with the newline proves that the whole line is present exactly once.
  EXPECT_EQ(count(read_file(home / ".profile"), line + "\n"), 1u);

  // Once more after the program went away: the line is there already.
  fs::remove(bin / "codex");
  // The program is gone, so the install runs again, but the line is already in .profile: no
  // message about PATH and still one line.
  r = run("codex");
  EXPECT_EQ(r.code, 0) << r.transcript;
  EXPECT_EQ(count(r.transcript, "to your PATH"), 0u);
  EXPECT_EQ(count(read_file(home / ".profile"), line), 1u);
}

TEST_F(Installer, NpmIntoAWritableGlobalFolder) {
  node("v22.1.0");
  fs::create_directories(root / "global");
  npm((root / "global").string());
  auto r = run("codex");
  EXPECT_EQ(r.code, 0) << r.transcript;
  EXPECT_NE(r.transcript.find("   " + (root / "global/bin/codex").string() + "\n"), std::string::npos);
  // The package follows -g directly, which only happens when no --prefix was passed.
  EXPECT_EQ(count(read_file(log), "npm install -g @openai/codex --no-fund"), 1u);
}

TEST_F(Installer, NpmFailureShowsTheManualSteps) {
  node("v20.0.0");
  // npm's exit code 3 shows up in the failure text, while the script itself exits 1.
  npm("/nonexistent/global", 3);
  auto r = run("codex");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.transcript.ends_with(failure("npm couldn't install @openai/codex (exit code 3). The lines above say why.",
                                     "https://developers.openai.com/codex/cli")))
      << r.transcript;
}

TEST_F(Installer, NodeTooOldOrMissing) {
  const std::string docs = "https://developers.openai.com/codex/cli";
  // Below the minimum of 18. No curl stub exists yet, so the script stops before fetching Node.js.
  node("v16.20.2");
  auto r = run("codex");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.transcript, heading("Codex", "npm (@openai/codex), OpenAI's official package") +
                              "\n1. Node.js 18 or newer\n   Node.js 16 is too old for Codex.\n" +
                              failure("Installing Node.js needs curl, which isn't on this PC. Install curl, then "
                                      "click Install again.",
                                      docs));

  // The release folder out of reach: nothing is left behind.
  test::write_script(stubs / "curl", "echo \"curl $*\" >>'" + log.string() + "'\nexit 7\n");
  // With no node, the script goes for the release index, and curl's exit 7 ends the run.
  fs::remove(stubs / "node");
  r = run("codex");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.transcript.find("   Node.js isn't installed.\n   Installing the current Node.js LTS into " +
                              (home / ".local/lib/nodejs").string() + " (no administrator rights needed).\n"),
            std::string::npos)
      << r.transcript;
  EXPECT_TRUE(
      r.transcript.ends_with(failure("Couldn't reach https://nodejs.org/dist to find the current Node.js LTS.", docs)))
      << r.transcript;
  EXPECT_NE(read_file(log).find("--proto =https --proto-redir =https --tlsv1.2 -fsSL -o "), std::string::npos);
  EXPECT_NE(read_file(log).find(" https://nodejs.org/dist/index.tab\n"), std::string::npos);
  // Compared with the end iterator, .local/lib exists but is empty (a missing folder would throw).
  EXPECT_EQ(fs::directory_iterator(home / ".local/lib"), fs::directory_iterator());
}

TEST_F(Installer, VersionCheckHasATimeLimit) {
  node("v20.0.0");
  // The program sleeps 30 s. A wait of 1 makes the run fail well under that, while the message
  // text stays the same.
  npm("/nonexistent/global", 0, "exec sleep 30");
  auto r = run("codex", 1);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.transcript.ends_with(
      failure("'codex --version' didn't answer within a minute.", "https://developers.openai.com/codex/cli")))
      << r.transcript;
  EXPECT_LT(r.seconds, 20.0);

  npm("/nonexistent/global", 0, "exit 0");
  // Removing the installed program forces a fresh install, so the silent body is copied in.
  fs::remove(home / ".npm-global/bin/codex");
  r = run("codex");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.transcript.ends_with(failure("'codex --version' printed nothing.", "https://developers.openai.com/codex/cli")));
}

// The version line shows the version even when the program warns first,
// and the first lines as they came when none carries a version number.
TEST_F(Installer, VersionLineIsTheVersion) {
  node("v20.0.0");
  struct Case {
    std::string body, line;
  };
  for (const Case& c :
       {Case{"echo 'WARNING: proceeding, even though we could not update PATH' >&2\necho 'codex-cli 0.46.0'",
             "OK Codex is installed: codex-cli 0.46.0\n"},
        Case{"echo 'codex 1.0'\necho 'WARNING: later 2.0'", "OK Codex is installed: codex 1.0\n"},
        Case{"echo 'codex'\necho 'dev build'", "OK Codex is installed: codex\ndev build\n"}}) {
    npm("/nonexistent/global", 0, c.body);
    // Removed before each case so that the script reinstalls with this case's body instead of
    // finding the previous program.
    fs::remove(home / ".npm-global/bin/codex");
    auto r = run("codex");
    EXPECT_EQ(r.code, 0) << r.transcript;
    EXPECT_NE(r.transcript.find("\n" + c.line), std::string::npos) << r.transcript;
  }
}

TEST_F(Installer, NothingFoundAfterTheInstall) {
  node("v20.0.0");
  // An npm that succeeds and installs nothing, so no program appears anywhere.
  test::write_script(stubs / "npm", "exit 0\n");
  auto r = run("codex");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.transcript.ends_with(failure("The installer finished, but the 'codex' command can't be found.",
                                             "https://developers.openai.com/codex/cli")))
      << r.transcript;
}

// curl that only speaks HTTPS and hands over a vendor script that puts
// `program` (answering `version`) into ~/.local/bin and ends with `code`.
void vendor_curl(const Installer& t, const std::string& program, const std::string& version, int code) {
  // The stub refuses any call lacking "--proto =https". It reads the value after -o by walking all
  // arguments but the last, then writes vendor.sh there for the script to run.
  fs::path bin = t.home / ".local/bin";
  write_file(t.root / "vendor.sh", "mkdir -p '" + bin.string() + "'\nprintf '#!/bin/sh\\necho \"" + version +
                                       "\"\\n' >'" + (bin / program).string() + "'\nchmod +x '" +
                                       (bin / program).string() + "'\nexit " + std::to_string(code) + "\n");
  test::write_script(t.stubs / "curl", "echo \"curl $*\" >>'" + t.log.string() + "'\n" +
                                           "case \"$*\" in *\"--proto =https\"*) ;; *) exit 1 ;; esac\n" +
                                           "while [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n" + "cat '" +
                                           (t.root / "vendor.sh").string() + "' >\"$out\"\n");
}

TEST_F(Installer, VendorScriptOverHttpsOnly) {
  // The vendor script exits 7 after putting the program in place.
  vendor_curl(*this, "claude", "2.0.1 (Claude Code)", 7);
  auto r = run("claude");
  // The vendor script failed, but the program is there: the install goes on.
  EXPECT_EQ(r.code, 0) << r.transcript;
  EXPECT_TRUE(r.transcript.ends_with("\nOK Claude Code is installed: 2.0.1 (Claude Code)\n   " +
                                     (home / ".local/bin/claude").string() + "\n"))
      << r.transcript;
  EXPECT_NE(read_file(log).find(" https://claude.ai/install.sh\n"), std::string::npos);

  fs::remove_all(home / ".local");
  // curl itself fails, and its exit code 22 is reported as the installer's.
  test::write_script(stubs / "curl", "exit 22\n");
  r = run("claude");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(
      r.transcript.ends_with(failure("The official installer stopped with exit code 22. The lines above say why.",
                                     "https://code.claude.com/docs/en/setup")))
      << r.transcript;
}

TEST_F(Installer, NoteAfterSuccess) {
  vendor_curl(*this, "droid", "droid 1", 0);
  auto r = run("droid");
  EXPECT_EQ(r.code, 0) << r.transcript;
  // Printed only after a successful install, as the last line.
  EXPECT_TRUE(r.transcript.ends_with("\n   Droid asks you to sign in to a (free) Factory account the first time.\n"));
}

TEST(InstallRecipes, VariableBlockAndSpec) {
  // An apostrophe in HOME checks the '\'' quoting in each single-quoted value.
  ScopedEnv home("HOME", "/home/it's");
  std::string s = install_script(*install_recipe("codex"));
  EXPECT_TRUE(
      s.starts_with("Name='Codex'\nBin='codex'\nMethod='npm'\nSource='npm (@openai/codex), OpenAI'\\''s "
                    "official package'\nPackage='@openai/codex'\nNodeMin=18\nDirs='/home/it'\\''s/.npm-global/bin\n"
                    "/home/it'\\''s/.local/lib/nodejs/bin'\nDocs='https://developers.openai.com/codex/cli'\n"
                    "Note=''\nNodeDist='https://nodejs.org/dist'\nNodeHome='/home/it'\\''s/.local/lib/nodejs'\n"))
      << s.substr(0, 400);
  EXPECT_TRUE(s.ends_with("exit 0\n"));
  EXPECT_EQ(install_recipes().size(), 19u);
  // Each recipe of the script method must fetch its installer over https.
  for (const auto& r : install_recipes())
    if (r.method == "script") EXPECT_TRUE(r.package.starts_with("https://")) << r.id;

  // Width and height pass through. The spec runs /bin/sh with three arguments, in no set folder
  // and with no extra environment.
  auto spec = install_spec("claude", 90, 20);
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->program, "/bin/sh");
  EXPECT_EQ(spec->args.size(), 3u);
  EXPECT_EQ(spec->cols, 90);
  EXPECT_EQ(spec->cwd, std::nullopt);
  EXPECT_TRUE(spec->env.empty());
  // An id with no recipe gives this error instead of a spec.
  EXPECT_EQ(install_spec("agy", 1, 1).error(), "Corvane can't install 'agy' automatically.");
}

}  // namespace
}  // namespace corvane
