// Errors say what went wrong in the user's terms, and say it at once: not
// git's words or usage text, not "git not available" for git that is there,
// never a long input repeated whole; and an answer without an error means
// the thing was done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "core/utf8.h"
#include "pty/registry.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

std::string quoted(const std::string& s) { return "\u201C" + s + "\u201D"; }

TEST(ErrorTexts, SayWhatWentWrong) {
  ASSERT_TRUE(install_commands());
  test::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  test::TempDir work;
  test::write_file(work / "notes.txt", "notes\n");
  const std::string plain = work.path().string();
  const std::string missing = (work / "gone").string();
  const std::string fifo = (work / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string long_path = "/" + std::string(1 << 20, 'a');
  const std::string long_name(1 << 20, 'b');
  const std::string long_editor(33u << 20, 'e');
  const std::string shown_name = std::string(60, 'b') + "\u2026" + std::string(59, 'b');
  PtyState ptys;
  SharedState state{&ptys};
  struct Case {
    const char* what;
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"a 1 MiB path for git", "git_changes", Json{{"path", long_path}},
       "couldn't run git: a path or name given to it is too long (1048577 characters)"},
      {"changes of a folder that is no repository", "git_changes", Json{{"path", plain}},
       quoted(plain) + " is not a git repository."},
      {"a secret scan of a folder that is no repository", "secret_scan", Json{{"path", plain}},
       quoted(plain) + " is not a git repository."},
      {"a checkpoint of a folder that is no repository", "checkpoint_create",
       Json{{"path", plain}, {"label", "x"}, {"force", true}}, quoted(plain) + " is not a git repository."},
      {"a worktree of a folder that is no repository", "git_worktree_add", Json{{"repo", plain}, {"branch", "b"}},
       quoted(plain) + " is not a git repository."},
      {"a secret scan of a folder that is gone", "secret_scan", Json{{"path", missing}},
       "The folder " + quoted(missing) + " doesn't exist."},
      {"changes of a file, not a folder", "git_changes", Json{{"path", (work / "notes.txt").string()}},
       quoted((work / "notes.txt").string()) + " is not a folder."},
      {"a 1 MiB branch name", "git_worktree_add", Json{{"repo", repo.str()}, {"branch", long_name}},
       quoted(shown_name) + " isn't a valid branch name"},
      {"a 1 MiB file name to read", "code_read", Json{{"root", repo.str()}, {"rel", long_name}},
       "Couldn't open " + shown_name + ": File name too long (os error 36)"},
      {"a 1 MiB string where a number goes", "pty_ack", Json{{"id", long_name}, {"bytes", 1}},
       "invalid args `id` for command `pty_ack`: invalid type: string \"" + shown_name + "\", expected u32"},
      {"an editor that is not installed", "open_in_editor",
       Json{{"editor", "no-such-editor"}, {"file", (work / "notes.txt").string()}}, "Editor not found: no-such-editor"},
      {"a 33 MiB editor name", "open_in_editor", Json{{"editor", long_editor}, {"file", (work / "notes.txt").string()}},
       "couldn't start the editor: its name is too long (34603008 characters)"},
      {"the file list of a folder that is gone", "code_list_files", Json{{"root", missing}},
       "The folder " + quoted(missing) + " doesn't exist."},
      {"the file list of a FIFO", "code_list_files", Json{{"root", fifo}}, quoted(fifo) + " is not a folder."},
      {"killing a pane that never was", "pty_kill", Json{{"id", 7}}, "pane 7 not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = call_command(c.command, c.args, &state);
    ASSERT_TRUE(a);
    ASSERT_FALSE(a->ok) << a->json.substr(0, 300);
    auto text = Json::parse(a->json).get<std::string>();
    EXPECT_EQ(text, c.error) << text.substr(0, 300);
  }
  EXPECT_EQ(not_found_text(long_name), "Command " + shown_name + " not found");
}

// However a body comes to a long error, the page gets a readable one.
TEST(ErrorTexts, AnErrorIsCutToAReadableLength) {
  const std::string start(3000, 's'), end(3000, 'e');
  auto cut = shortened(start + end, kErrorTextChars);
  EXPECT_EQ(utf8_length(cut), kErrorTextChars);
  EXPECT_TRUE(cut.starts_with(std::string(2000, 's') + "\u2026")) << cut.substr(0, 100);
  EXPECT_TRUE(cut.ends_with("\u2026" + std::string(1999, 'e')));
  // Characters are never split, and a text of the limit stays whole.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  EXPECT_EQ(shortened(accents, 200), accents);
  auto short_accents = shortened(accents, 9);
  EXPECT_EQ(short_accents, "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9\u00e9");
  EXPECT_TRUE(valid_utf8(short_accents));
  // Stray continuation bytes count as characters: never a whole 1 MiB of them.
  EXPECT_LE(shortened(std::string(1 << 20, '\x80'), 120).size(), 120u * 4 + 3);
}

}  // namespace
}  // namespace corvane
