// Errors say what went wrong in the user's terms, and say it at once: not
// git's words or usage text, not "git not available" for git that is there,
// never a long input repeated whole; and an answer without an error means
// the thing was done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "core/utf8.h"
#include "pty/registry.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Wraps a name in the curly double quotes the error texts put around folders, repositories and
// branches.
std::string quoted(const std::string& s) { return "\u201C" + s + "\u201D"; }

// A repository whose history has lost an object: the commit HEAD names
// (head), or the blob of a.txt (blob).
void lose_object(const test::GitRepo& repo, const std::string& rev) {
  // Deletes the loose object file, which git stores under a folder named by the first two hex
  // digits of its id, so the history points at an object that is gone.
  std::string id = test::trimmed(repo.git({"rev-parse", rev}));
  std::filesystem::remove(repo / (".git/objects/" + id.substr(0, 2) + "/" + id.substr(2)));
}

TEST(ErrorTexts, SayWhatWentWrong) {
  // Fails at once if the commands could not be installed, since every case goes through
  // call_command.
  ASSERT_TRUE(install_commands());
  test::GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all();
  test::GitRepo lost_head, lost_blob, empty;
  // Both repositories get a commit and then an uncommitted change to a.txt, so changes and diffs
  // have something to read; empty never gets a commit, for the no-commit case.
  for (const auto* r : {&lost_head, &lost_blob}) {
    r->write("a.txt", "a\n");
    r->commit_all();
    r->write("a.txt", "b\n");
  }
  // lost_head misses its HEAD commit, lost_blob only the committed content of a.txt, so only its
  // diff fails on the committed side.
  lose_object(lost_head, "HEAD");
  lose_object(lost_blob, "HEAD:a.txt");
  test::TempDir work;
  test::write_file(work / "notes.txt", "notes\n");
  test::write_file(work / "not-a-program", "just text\n");
  const std::string plain = work.path().string();
  const std::string notes = (work / "notes.txt").string();
  const std::string missing = (work / "gone").string();
  const std::string fifo = (work / "pipe").string();
  // A FIFO exists but is no folder, so listings of it must say so.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 1 << 20 is 1048576, so long_path has 1048577 characters with its slash, the count the first
  // case reports; the tracked-name case, with no slash, reports 1048576.
  const std::string long_path = "/" + std::string(1 << 20, 'a');
  const std::string long_name(1 << 20, 'b');
  // 33 << 20 is 34603008, the count the editor-name error reports instead of the name.
  const std::string long_editor(33u << 20, 'e');
  // A long input is shown as 120 characters: its first 60 (for the path, the slash and 59), an
  // ellipsis, and its last 59.
  const std::string shown_name = std::string(60, 'b') + "\u2026" + std::string(59, 'b');
  const std::string shown_path = "/" + std::string(59, 'a') + "\u2026" + std::string(59, 'a');
  // Shared tail of every damaged-repository text; cases put the quoted repository before it and,
  // for diffs and worktrees, what couldn't be done.
  const std::string damaged =
      " is damaged: a commit or file it records is missing or unreadable (git fsck tells which)";
  // Commands receive this state; no pane is started here, so the kill of pane 7 finds none.
  PtyState ptys;
  SharedState state{&ptys};
  struct Case {
    const char* what;
    const char* command;
    Json args;
    std::string error;
  };
  // Each case gives one command, its arguments and the whole expected text; repositories, folders
  // and branches appear quoted, while diff, read and watch texts name the input bare.
  const Case cases[] = {
      {"a 1 MiB path for git", "git_changes", Json{{"path", long_path}},
       "a path or name is too long for git (1048577 characters)"},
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
      {"changes of a file, not a folder", "git_changes", Json{{"path", notes}}, quoted(notes) + " is not a folder."},
      {"changes of a repository whose HEAD names a lost commit", "git_changes", Json{{"path", lost_head.str()}},
       "the repository " + quoted(lost_head.str()) + damaged},
      {"a diff whose committed side was lost", "git_diff",
       Json{{"path", lost_blob.str()}, {"file", "a.txt"}, {"untracked", false}},
       "Couldn't show the changes of a.txt: the repository " + quoted(lost_blob.str()) + damaged},
      {"a worktree from a HEAD that names a lost commit", "git_worktree_add",
       Json{{"repo", lost_head.str()}, {"branch", "wt"}},
       "Couldn't make a worktree for " + quoted("wt") + ": the repository " + quoted(lost_head.str()) + damaged},
      {"a worktree of a repository with no commit", "git_worktree_add", Json{{"repo", empty.str()}, {"branch", "wt"}},
       "Couldn't make a worktree for " + quoted("wt") + ": the repository " + quoted(empty.str()) +
           " has no commit yet"},
      {"a 1 MiB branch name", "git_worktree_add", Json{{"repo", repo.str()}, {"branch", long_name}},
       quoted(shown_name) + " isn't a valid branch name"},
      {"a diff of a 1 MiB untracked name", "git_diff",
       Json{{"path", repo.str()}, {"file", long_name}, {"untracked", true}},
       "Couldn't show the changes of " + shown_name + ": its name is too long"},
      {"a diff of a 1 MiB tracked name", "git_diff",
       Json{{"path", repo.str()}, {"file", long_name}, {"untracked", false}},
       "Couldn't show the changes of " + shown_name + ": a path or name is too long for git (1048576 characters)"},
      {"a diff of an untracked file that is gone", "git_diff",
       Json{{"path", repo.str()}, {"file", "gone.txt"}, {"untracked", true}},
       "Couldn't show the changes of gone.txt: it doesn't exist"},
      {"the repository of a folder that is gone", "git_info", Json{{"path", missing}},
       "The folder " + quoted(missing) + " doesn't exist."},
      {"the repository of a file", "git_info", Json{{"path", notes}}, quoted(notes) + " is not a folder."},
      {"a 1 MiB file name to read", "code_read", Json{{"root", repo.str()}, {"rel", long_name}},
       "Couldn't open " + shown_name + ": its name is too long"},
      {"a file to read that is gone", "code_read", Json{{"root", repo.str()}, {"rel", "gone.txt"}},
       "Couldn't open gone.txt: it doesn't exist"},
      {"a folder listing of a folder that is gone", "code_list_dir", Json{{"root", missing}, {"rel", ""}},
       "The folder " + quoted(missing) + " doesn't exist."},
      {"a folder listing of a FIFO", "code_list_dir", Json{{"root", fifo}, {"rel", ""}},
       quoted(fifo) + " is not a folder."},
      {"a folder listing of a file", "code_list_dir", Json{{"root", notes}, {"rel", ""}},
       quoted(notes) + " is not a folder."},
      {"a folder listing of a FIFO in the space", "code_list_dir", Json{{"root", plain}, {"rel", "pipe"}},
       "Couldn't list pipe: it is not a folder"},
      {"a folder listing of a 1 MiB path", "code_list_dir", Json{{"root", long_path}, {"rel", ""}},
       "Couldn't open the folder " + quoted(shown_path) + ": its name is too long"},
      {"a folder listing of a 1 MiB name", "code_list_dir", Json{{"root", plain}, {"rel", long_name}},
       "Couldn't list " + shown_name + ": its name is too long"},
      {"a watch of a file", "code_watch", Json{{"root", notes}}, "Couldn't watch " + notes + ": it is not a folder"},
      {"a watch of a folder that is gone", "code_watch", Json{{"root", missing}},
       "Couldn't watch " + missing + ": it doesn't exist"},
      {"a watch of a 1 MiB path", "code_watch", Json{{"root", long_path}},
       "Couldn't watch " + shown_path + ": its name is too long"},
      {"a 1 MiB string where a number goes", "pty_ack", Json{{"id", long_name}, {"bytes", 1}},
       "invalid args `id` for command `pty_ack`: invalid type: string \"" + shown_name + "\", expected u32"},
      {"an editor that is not installed", "open_in_editor", Json{{"editor", "no-such-editor"}, {"file", notes}},
       "Editor not found: no-such-editor"},
      {"an editor that is a file but no program", "open_in_editor",
       Json{{"editor", (work / "not-a-program").string()}, {"file", notes}},
       "Couldn't start the editor " + (work / "not-a-program").string() + ": it is not a program"},
      {"a 33 MiB editor name", "open_in_editor", Json{{"editor", long_editor}, {"file", notes}},
       "couldn't start the editor: its name is too long (34603008 characters)"},
      {"the file list of a folder that is gone", "code_list_files", Json{{"root", missing}},
       "The folder " + quoted(missing) + " doesn't exist."},
      {"the file list of a FIFO", "code_list_files", Json{{"root", fifo}}, quoted(fifo) + " is not a folder."},
      {"killing a pane that never was", "pty_kill", Json{{"id", 7}}, "pane 7 not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No answer at all would mean the command is unknown; an answer with ok false carries the
    // error as a JSON string.
    auto a = call_command(c.command, c.args, &state);
    ASSERT_TRUE(a);
    // Only the first 300 characters are printed on failure, since some answers carry 1 MiB inputs.
    ASSERT_FALSE(a->ok) << a->json.substr(0, 300);
    auto text = Json::parse(a->json).get<std::string>();
    EXPECT_EQ(text, c.error) << text.substr(0, 300);
    // Never the system's or git's own marks.
    EXPECT_EQ(text.find("(os error"), std::string::npos);
    EXPECT_EQ(text.find("fatal:"), std::string::npos);
  }
  // A command name that isn't found is cut the same way, head and tail around an ellipsis.
  EXPECT_EQ(not_found_text(long_name), "Command " + shown_name + " not found");
}

// One rule for every error the page reads, whatever the body wrote: an
// argument it repeats is cut as the bodies cut the inputs they name, a text
// inside an argument too, and the whole error to a readable length.
TEST(ErrorTexts, AnInputRepeatedWholeIsCutLikeEveryOther) {
  const std::string url = "https://example.invalid/" + std::string(1 << 20, 'u');
  const std::string inner(5000, 'i');
  // The inner text sits two levels deep, in an array under options, and is still found and cut.
  const Json args{{"url", url}, {"options", {{"paths", {inner, "short"}}}}, {"n", 5}};
  // The 1 MiB URL inside the error is replaced by its shown_input form while the words around it
  // stay.
  EXPECT_EQ(error_for_page("Couldn't open " + url + ": no program", &args),
            "Couldn't open " + shown_input(url) + ": no program");
  EXPECT_EQ(error_for_page(inner + " and " + inner + ", short", &args),
            shown_input(inner) + " and " + shown_input(inner) + ", short");
  EXPECT_EQ(utf8_length(shown_input(url)), kShownInputChars);
  // Text the call was not given is cut only as a whole.
  const std::string other(5000, 'o');
  // Text matching no argument is only shortened as a whole, to kErrorTextChars; with no arguments
  // a short text passes unchanged.
  EXPECT_EQ(error_for_page(other, &args), shortened(other, kErrorTextChars));
  EXPECT_EQ(error_for_page("short", nullptr), "short");
}

// However a body comes to a long error, the page gets a readable one.
TEST(ErrorTexts, AnErrorIsCutToAReadableLength) {
  const std::string start(3000, 's'), end(3000, 'e');
  // 6000 characters come down to kErrorTextChars, which the next checks fix at 4000: the first
  // 2000, an ellipsis, and the last 1999.
  auto cut = shortened(start + end, kErrorTextChars);
  EXPECT_EQ(utf8_length(cut), kErrorTextChars);
  EXPECT_TRUE(cut.starts_with(std::string(2000, 's') + "\u2026")) << cut.substr(0, 100);
  EXPECT_TRUE(cut.ends_with("\u2026" + std::string(1999, 'e')));
  // Characters are never split, and a text of the limit stays whole.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\u00e9";
  // A text exactly at the limit stays whole; at 9 the two-byte characters become 4, an ellipsis
  // and 4, split only at character boundaries.
  EXPECT_EQ(shortened(accents, 200), accents);
  auto short_accents = shortened(accents, 9);
  EXPECT_EQ(short_accents, "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9\u00e9");
  EXPECT_TRUE(valid_utf8(short_accents));
  // Stray continuation bytes count as characters: never a whole 1 MiB of them.
  EXPECT_LE(shortened(std::string(1 << 20, '\x80'), 120).size(), 120u * 4 + 3);
}

}  // namespace
}  // namespace corvane
