// A bracketed paste into a real bash at its prompt, through the pane's input:
// the text waits on the command line, whatever its line breaks and however
// its pieces come, and Ctrl+C leaves nothing of it to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pty/pane_fixture.h"
#include "pty/registry.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::FakePage;
using test::TempDir;

// Waits until what the pane printed after its first `from` ends with `tail`
// (the prompt waiting for a key); false after the timeout.
bool wait_tail_after(FakePage& page, uint32_t id, const std::string& from, const std::string& tail,
                     std::chrono::milliseconds timeout = 30s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto out = page.output(id);
    auto at = out.find(from);
    if (at != std::string::npos && out.size() >= at + from.size() + tail.size() &&
        out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(Paste, BracketedPasteAtABashPromptRunsNothing) {
  if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash here";
  const std::string start = "\x1b[200~", end = "\x1b[201~";
  struct Case {
    const char* name;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"one line with its Enter", {start + "echo o$((0+1))ne; echo pw$((1+1))ned\r" + end}},
      {"several lines", {start + "echo o$((0+1))ne\recho pw$((1+1))ned\r" + end}},
      {"markers and text in separate writes", {start, "echo o$((0+1))ne; echo pw$((1+1))ned\r", end}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePage page;
    TempDir home;
    test::write_file(home / "inputrc", "set enable-bracketed-paste on\n");
    SpawnSpec spec;
    spec.program = "/bin/bash";
    spec.args = {"--norc", "--noprofile", "-i"};
    spec.env = {{"HOME", home.path().string()}, {"INPUTRC", (home / "inputrc").string()}, {"PS1", "$ "}};
    auto id = page.spawn(std::move(spec));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(page.wait_output(*id, "$ ", 30s)) << page.output(*id);

    for (const auto& w : c.writes) ASSERT_TRUE(write_to_pane(page.ptys, *id, w));
    ASSERT_TRUE(page.wait_output(*id, "pw$((1+1))ned", 30s)) << page.output(*id);
    // Keys that reach bash before it has dealt with Ctrl+C go on the old
    // line: the next command waits for the new prompt.
    // A Ctrl+C that lands while bash is busy is only acted on at its next
    // key (bash's own race): press it again, as a user would, until the
    // prompt comes.
    bool prompt = false;
    for (int i = 0; i < 10 && !prompt; ++i) {
      ASSERT_TRUE(write_to_pane(page.ptys, *id, "\x03"));
      prompt = wait_tail_after(page, *id, "^C", "$ ", 3s);
    }
    ASSERT_TRUE(prompt) << page.output(*id);
    ASSERT_TRUE(write_to_pane(page.ptys, *id, "echo af$((1+1))ter\r"));
    ASSERT_TRUE(page.wait_output(*id, "af2ter\r\n", 30s)) << page.output(*id);

    auto out = page.output(*id);
    EXPECT_EQ(out.find("pw2ned"), std::string::npos) << out;
    EXPECT_EQ(out.find("o1ne"), std::string::npos) << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
    kill_pane(page.ptys, *id);
    ASSERT_TRUE(page.wait_exit(*id, 30s));
  }
}

}  // namespace
}  // namespace corvane
